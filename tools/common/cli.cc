/*
 * Converts option text into numbers in two ways: strict parse_* readers that take the whole text
 * and write *out only on success, and lenient scan_* readers built on sscanf or strtol that ignore
 * trailing text. parse_seconds builds on parse_decimal's exact fraction. The diagnostics wrap the
 * err(3) family. check_output_at_exit registers a handler that turns a failed write to stdout into
 * exit status 1.
 */
#include "cli.h"

#include <err.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <numeric>

namespace orvik_cli {

namespace {

// With hex, a-f and A-F also count. The first-digit check and the hand scan both use this, so they
// agree on which characters are digits.
bool is_digit(char c, bool hex) {
  return (c >= '0' && c <= '9') || (hex && ((c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F')));
}

}  // namespace

bool parse_unsigned(const char *text, bool hex, uint64_t max, bool clamp, uint64_t *out) {
  // Set up front so that each early false reports EINVAL.
  errno = EINVAL;
  if (text == nullptr) return false;
  // Hex counts only when it is allowed and the text starts with 0x. Otherwise "0x10" stops at 'x'
  // and fails with EINVAL.
  hex = hex && text[0] == '0' && (text[1] == 'x' || text[1] == 'X');
  const char *digits = text + (hex ? 2 : 0);
  // Requiring a digit first refuses empty text, leading space and signs, all of which strtoull
  // would accept ("-1" as 2^64-1).
  if (!is_digit(*digits, hex)) return false;
  errno = 0;
  unsigned long long v = strtoull(digits, nullptr, hex ? 16 : 10);
  bool overflow = errno == ERANGE;
  // Checked by hand: base 16 would take a second "0x" after the first.
  const char *end = digits;
  while (is_digit(*end, hex)) ++end;
  // With trailing text the error is ERANGE if the digits overflowed, else EINVAL: "999…9x" gives
  // ERANGE.
  if (*end != '\0') {
    errno = overflow ? ERANGE : EINVAL;
    return false;
  }
  // For example, "3000000000" with max INT_MAX fails with ERANGE, or becomes INT_MAX when clamp is
  // set.
  if (overflow || v > max) {
    errno = ERANGE;
    if (!clamp) return false;
    v = max;
  }
  *out = v;
  return true;
}

bool parse_c_number(const char *text, Range range, bool space_after, uint64_t *out) {
  const char *start = text;
  while (isspace(static_cast<unsigned char>(*start))) ++start;
  char *end = nullptr;
  errno = 0;
  // A leading '-' always goes through strtoll. With kBits, "-1" still gives 2^64-1, but anything
  // below INT64_MIN fails. Non-negative kBits text uses strtoull so it can reach 2^64-1.
  uint64_t v = range == Range::kSigned || *start == '-'
                   ? static_cast<uint64_t>(strtoll(start, &end, 0))
                   : strtoull(start, &end, 0);
  if (end == start || errno == ERANGE) return false;
  if (space_after)
    while (isspace(static_cast<unsigned char>(*end))) ++end;
  if (*end != '\0') return false;
  *out = v;
  return true;
}

bool parse_positive(const char *text, double max, double *out) {
  errno = 0;
  char *end = nullptr;
  double v = strtod(text, &end);
  // ERANGE also catches underflow ("1e-400"). isfinite refuses "inf" and "nan" even when max is
  // HUGE_VAL.
  if (end == text || *end != '\0' || errno == ERANGE || !std::isfinite(v)) return false;
  if (v <= 0 || v > max) return false;
  *out = v;
  return true;
}

bool scan_int(const char *text, int *out) { return sscanf(text, "%i", out) == 1; }

bool scan_long_long(const char *text, long long *out) { return sscanf(text, "%lli", out) == 1; }

bool scan_pair(const char *text, long long *first, long long *second) {
  return sscanf(text, "%lli:%lli", first, second) == 2;
}

bool scan_decimal(const char *text, long *out) {
  char *end = nullptr;
  long v = strtol(text, &end, 10);
  if (end == text) return false;
  *out = v;
  return true;
}

bool scan_time(const char *text, uint32_t *sec, uint32_t *nsec) {
  long long s = 0, ns = 0;  // past 64 bits: clamped, so out of range too
  if (sscanf(text, "%llis%llins", &s, &ns) != 2) return false;
  if (s < 0 || s > UINT32_MAX || ns < 0 || ns > 999999999) return false;
  *sec = static_cast<uint32_t>(s);
  *nsec = static_cast<uint32_t>(ns);
  return true;
}

bool parse_rate(const char *text, float *out) {
  char *end = nullptr;
  float v = strtof(text, &end);
  if (end == text) return false;
  // At most one letter is taken, with no case distinction, so 'm' means million, not milli.
  switch (*end) {
    case 'k': case 'K': v *= 1000.0f; ++end; break;
    case 'm': case 'M': v *= 1000000.0f; ++end; break;
    case 'g': case 'G': v *= 1000000000.0f; ++end; break;
    default: break;
  }
  // !(v > 0) also refuses NaN and underflow to 0 ("1e-50"). isfinite refuses a multiplied overflow
  // such as "1e38G".
  if (*end != '\0' || !std::isfinite(v) || !(v > 0)) return false;
  *out = v;
  return true;
}

bool parse_decimal(const char *text, bool sign, int scale, Decimal *out) {
  if (text == nullptr) return false;
  bool negative = false;
  // With sign false, a '-' or '+' reaches the digit check and fails.
  if (sign && (*text == '-' || *text == '+')) negative = *text++ == '-';
  // Capping num at 2^62 keeps it within int64_t, negated too.
  constexpr uint64_t kMax = uint64_t{1} << 62;
  uint64_t num = 0, den = 1;
  int places = -1;  // digits after the point; -1 before it
  bool digits = false;
  for (; *text != '\0'; ++text) {
    if (*text == '.' && places < 0) {
      places = 0;
      continue;
    }
    // places >= scale refuses the digit after the scale-th place: "1.0000000001" with scale 9
    // fails here. A second '.' fails too.
    if (*text < '0' || *text > '9' || places >= scale) return false;
    const auto digit = static_cast<uint64_t>(*text - '0');
    // For example, num 461168601842738790 with digit 4: (2^62-4)/10 equals num, so 2^62 is taken.
    // With digit 5 the limit drops by one and the text is refused.
    if (num > (kMax - digit) / 10) return false;  // checked before it could wrap
    num = num * 10 + digit;
    if (places >= 0) {
      ++places;
      den *= 10;
    }
    digits = true;
  }
  if (!digits) return false;
  // For example, "2.5" reads as 25/10 and reduces to 5/2. "0" gives gcd(0,1)=1, so 0/1.
  const uint64_t g = std::gcd(num, den);
  out->num = static_cast<int64_t>(num / g) * (negative ? -1 : 1);
  out->den = den / g;
  return true;
}

bool parse_seconds(const char *text, bool sign, int64_t *ns) {
  Decimal d;
  if (!parse_decimal(text, sign, 9, &d)) return false;
  // The reduced den divides 10^places, and places is at most 9, so this division is exact: "2.5"
  // gives den 2, per_unit 500000000, 2500000000 ns.
  const int64_t per_unit = 1000000000 / static_cast<int64_t>(d.den);
  if (d.num > INT64_MAX / per_unit || d.num < -(INT64_MAX / per_unit)) return false;
  *ns = d.num * per_unit;
  return true;
}

void print_version() { printf("%s %s\n", program_invocation_short_name, ORVIK_VERSION); }

void fatal(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  verrx(status, format, args);
}

void fatal_errno(int status, const char *format, ...) {
  va_list args;
  va_start(args, format);
  verr(status, format, args);
}

void warning(const char *format, ...) {
  va_list args;
  va_start(args, format);
  vwarnx(format, args);
  va_end(args);
}

namespace {
void flush_output() {
  // ferror also reports a write that failed earlier, which a successful final fflush would not
  // show.
  if (fflush(stdout) == 0 && !ferror(stdout)) return;
  fprintf(stderr, "%s: cannot write the output: %s\n", program_invocation_short_name,
          errno != 0 ? strerror(errno) : "write error");
  // _exit rather than exit, because calling exit from inside an atexit handler is undefined
  // behaviour.
  _exit(1);
}
}  // namespace

void check_output_at_exit() { atexit(flush_output); }

void warn_damaged_capture(const char *path, uint64_t frames, uint64_t offset) {
  fflush(stdout);  // after what the program printed of the frames before
  // A count of exactly 1 selects the singular "frame".
  warning("`%s' appears to have been cut short or damaged at byte %llu: %llu frame%s loaded", path,
          static_cast<unsigned long long>(offset), static_cast<unsigned long long>(frames),
          frames == 1 ? "" : "s");
}

}  // namespace orvik_cli
