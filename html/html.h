/* HTML page builder: a tree of tags rendered with its CGI header lines,
 * the presentation of register values as HTML, and bit strings.
 * Linked into both status programs. */
#ifndef ORVIK_HTML_H
#define ORVIK_HTML_H

#include <stdint.h>
#include <stdio.h>

#include "parser.h"

#ifdef __cplusplus
extern "C" {
#endif

typedef struct html_tag {
  struct html_tag *next;     /* next sibling */
  struct html_tag *children; /* first child */
  char *name;                /* element name, or the raw text of a text node */
  char *attributes;          /* written after the name in the opening tag */
  uint8_t is_text;
  uint8_t is_paired;
  uint8_t owns_name;
  uint8_t owns_attributes;
} html_tag_t;

typedef struct html_doc {
  uint8_t refresh;
  uint32_t refresh_time;
  uint8_t html;
  uint8_t redirect;
  char *location;  /* not owned */
  FILE *out;       /* not owned */
  html_tag_t *body;
  html_tag_t *body_last;
  const char *title; /* HTML text of the page title, NULL for "ORVIK"; not owned;
                        html_init_doc clears it */
} html_doc_t;

void html_init_doc(html_doc_t *doc, int html, uint32_t refresh, const char *redirect,
                   FILE *out);
/* tag must be a single node without siblings; the document owns it. */
void html_append_body_tag(html_doc_t *doc, html_tag_t *tag);
html_tag_t *html_create_tag(char *name, char *attributes, int is_text, int is_paired,
                            int owns_name, int owns_attributes, html_tag_t *next,
                            html_tag_t *children);
/* Refers to text, which must outlive the node. */
html_tag_t *html_create_const_text(const char *text);
/* Holds its own copy of text. */
html_tag_t *html_create_text(const char *text);
html_tag_t *html_create_linebreak(void);
/* <h%u> around text (not copied). */
html_tag_t *html_create_header(uint32_t level, const char *text);
/* <a href="target"> around text (not copied). */
html_tag_t *html_create_link(const char *target, const char *text);
/* malloc()ed formatted text; ends the process with err(1, "alloc_string")
 * when memory runs out. */
char *html_alloc_string(const char *format, ...) __attribute__((format(printf, 1, 2)));

void html_render(html_doc_t *doc);
void html_render_tag(html_doc_t *doc, const html_tag_t *tag);
/* Error page with a Status line and the message HTML-escaped; writes
 * nothing unless doc->html is 1. */
void html_render_error(html_doc_t *doc, uint32_t status, const char *message);
void html_print_tree(const html_tag_t *tag);
/* Frees *tag, its subtree and its following siblings; sets *tag NULL. */
void html_free_tag(html_tag_t **tag);
/* Frees the body; the other fields stay. */
void html_free_doc(html_doc_t *doc);

/* malloc()ed copy of text (NULL: "") with & < > " ' written as character
 * references: safe as element text and as a quoted attribute value. */
char *html_escape(const char *text);
/* malloc()ed copy of text (NULL: "") with every byte but letters, digits
 * and "-._~" written as %XX: a value in a query string.  Both end the
 * process like html_alloc_string when memory runs out. */
char *html_query_encode(const char *text);

/* malloc()ed HTML text of one value; NULL for FORMAT_CONFIG. */
char *html_create_text_from_value(const value_t *value);
/* Table of a value list with its own copies of every text; NULL for an
 * empty list. */
html_tag_t *html_create_table_from_list(const value_list_t *list);

/* *out = malloc()ed "0b..." base-2 text of value. */
void printbits(char **out, uint64_t value);

#ifdef __cplusplus
}

#include <stdlib.h>

#include <memory>
#include <new>
#include <string>

/* The text a page shows for a value, without markup: "N/A", "UNDEFINED",
 * the number, the bit string, the indicator's text ("ON"/"OFF",
 * "UP"/"DOWN"), the time, or the
 * enumeration text ("Unknown text for: 0x.." when no param has the value).
 * False for FORMAT_CONFIG, which a page does not show. */
bool html_plain_value_text(const value_t &v, std::string *text);
/* Whether that text is the value's decimal digits (a valid value of a
 * numeric format), so that a caller holding the digits need not make it. */
bool html_plain_value_is_number(const value_t &v);

/* The text printbits makes, written into text (at least kBitsTextSize
 * bytes: "0b", 64 digits, NUL); returns its length. */
constexpr size_t kBitsTextSize = 2 + 64 + 1;
size_t html_bits_text(uint64_t value, char *text);

/* The plain text of html_plain_value_text written into text (at least
 * kPlainCharsSize bytes, not terminated) when the page makes it itself: a
 * status text, number, bit string or indicator text, all of printable
 * ASCII without quotes or backslashes.  Returns its length, or 0 for the
 * texts taken from the description (enumerations), times and FORMAT_CONFIG. */
constexpr size_t kPlainCharsSize = kBitsTextSize;
size_t html_plain_value_chars(const value_t &v, char *text);

/* html_escape as a std::string; std::bad_alloc when memory runs out. */
inline std::string html_escaped(const char *text) {
  std::unique_ptr<char, decltype(&free)> e(html_escape(text), &free);
  if (!e) throw std::bad_alloc();
  return std::string(e.get());
}
#endif

#endif
