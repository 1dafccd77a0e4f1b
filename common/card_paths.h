// Where the card and its design descriptions are found, for the library
// and the programs alike.  Header only.
#ifndef ORVIK_CARD_PATHS_H
#define ORVIK_CARD_PATHS_H

namespace orvik {

// The card-access library's device.
inline constexpr char kCardDevice[] = "/dev/ludrax/0";
// Where a design description named without a directory is looked for
// after the working directory.
inline constexpr char kConfigDir[] = "/etc/morvex/orvik/";

}  // namespace orvik

#endif
