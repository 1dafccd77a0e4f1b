// The loader's view of libxml2's tree: owners for its documents and
// strings, the text of an element or attribute, and number readers with
// the semantics of scanf's conversions.  Shared by the units of the
// design description loader; nothing here is exported.
#ifndef ORVIK_LOADER_XML_H
#define ORVIK_LOADER_XML_H

#include <libxml/parser.h>
#include <libxml/tree.h>
#include <stdint.h>
#include <stdlib.h>
#include <string.h>

#include <memory>

#include "c_util.h"

namespace orvik::loader_xml {

struct DocDeleter {
  void operator()(xmlDoc *doc) const { xmlFreeDoc(doc); }
};
using DocPtr = std::unique_ptr<xmlDoc, DocDeleter>;

struct XmlCharDeleter {
  void operator()(xmlChar *text) const { xmlFree(text); }
};
using XmlString = std::unique_ptr<xmlChar, XmlCharDeleter>;

inline const char *as_text(const xmlChar *text) { return reinterpret_cast<const char *>(text); }

inline bool is_element(const xmlNode *node) { return node->type == XML_ELEMENT_NODE; }

inline bool named(const xmlNode *node, const char *name) {
  return is_element(node) && strcmp(as_text(node->name), name) == 0;
}

// The text of an element is the content of its first child node.  Character
// data is borrowed straight from the tree (the common case, and the hot path
// of a large description); anything else is gathered by libxml2.  An element
// without children reads as the empty text.
class ElementText {
 public:
  explicit ElementText(const xmlNode *element) {
    const xmlNode *first = element->children;
    if (first == nullptr) return;
    if ((first->type == XML_TEXT_NODE || first->type == XML_CDATA_SECTION_NODE) &&
        first->content != nullptr) {
      text_ = as_text(first->content);
      return;
    }
    owned_.reset(xmlNodeGetContent(first));
    if (owned_) text_ = as_text(owned_.get());
  }
  const char *c_str() const { return text_; }

 private:
  XmlString owned_;
  const char *text_ = "";
};

// An attribute's value, or absent.  An attribute given without a value reads
// as the empty text.
class AttrText {
 public:
  AttrText(const xmlNode *node, const char *name)
      : value_(xmlGetProp(node, reinterpret_cast<const xmlChar *>(name))) {}
  bool present() const { return value_ != nullptr; }
  const char *c_str() const { return value_ ? as_text(value_.get()) : ""; }

 private:
  XmlString value_;
};

// Number readers with the semantics of the scanf conversions the format
// names (%x, %u, %i, %lli): leading blanks skipped, reading stops at the
// first foreign character, and text that starts with no number leaves the
// field alone.  The 32-bit ones keep the low bits, as scanf does.
inline bool read_hex32(const char *text, uint32_t *out) {
  char *end;
  unsigned long long v = strtoull(text, &end, 16);
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

inline bool read_dec32(const char *text, uint32_t *out) {
  char *end;
  unsigned long long v = strtoull(text, &end, 10);
  if (end == text) return false;
  *out = static_cast<uint32_t>(v);
  return true;
}

inline bool read_int64(const char *text, int64_t *out) {
  char *end;
  long long v = strtoll(text, &end, 0);
  if (end == text) return false;
  *out = v;
  return true;
}

inline bool read_int32(const char *text, int32_t *out) {
  int64_t v;
  if (!read_int64(text, &v)) return false;
  *out = static_cast<int32_t>(static_cast<uint32_t>(v));
  return true;
}

// Replaces a malloc()ed text field with a copy of text.
inline void replace_text(char **field, const char *text) {
  char *copy = orvik::xstrdup(text);
  free(*field);
  *field = copy;
}

}  // namespace orvik::loader_xml

#endif
