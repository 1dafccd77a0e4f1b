/*
 * Tests of the HTML document and tag tree: each render test points an html_doc_t at a captured
 * stream with html_init_doc, appends body tags, renders and compares the exact text written, then
 * frees the document. The second argument of html_init_doc selects HTML (1) or plain text (0); a
 * non-zero third one asks for a refresh line and a non-null fourth one for a redirect. Other tests
 * cover escaping and query encoding, the error page, string allocation, text ownership, freeing of
 * large trees and the debug tree print.
 */
#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>

#include <string>

#include "html.h"
#include "test_util.h"

namespace {

// Captures what a document writes.
using Page = orvik_test::MemStream;

// With no body tags an HTML document still writes the header, the head markup, the style block and
// the closing tags; the expected text is assembled from the test_util constants.
TEST(HtmlRenderTest, EmptyBodyWritesHeadAndTrailer) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 1, 0, nullptr, page.out());
  html_render(&doc);
  EXPECT_EQ("Content-type: text/html\n\n" + orvik_test::kHtmlHead + orvik_test::kHtmlStyle +
                "</body></html>\n",
            page.text());
  html_free_doc(&doc);
}

TEST(HtmlRenderTest, RefreshLineStandsBeforeStyleWithoutLineFeed) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 1, 5, nullptr, page.out());
  // A refresh time of 5 leaves the field at 1, so the test treats refresh as an on/off flag rather
  // than a number of seconds.
  EXPECT_EQ(1, doc.refresh);
  html_render(&doc);
  EXPECT_EQ("Content-type: text/html\n\n" + orvik_test::kHtmlHead + orvik_test::kHtmlRefresh +
                orvik_test::kHtmlStyle + "</body></html>\n",
            page.text());
}

TEST(HtmlRenderTest, TitleIsTheDocumentsUntilItIsInitialisedAgain) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 1, 0, nullptr, page.out());
  // The title goes into the head as given: the already escaped "&amp;" comes out unchanged, so
  // escaping is up to whoever sets it.
  doc.title = "ORVIK - MAC &amp; PHY";
  html_render(&doc);
  EXPECT_EQ("Content-type: text/html\n\n" + orvik_test::html_head("ORVIK - MAC &amp; PHY") +
                orvik_test::kHtmlStyle + "</body></html>\n",
            page.text());
  // Initialising again clears the title, so a title set for one page does not carry into the next.
  html_init_doc(&doc, 1, 0, nullptr, page.out());
  EXPECT_EQ(nullptr, doc.title);
}

TEST(HtmlEscapeTest, MarkupAndQueryCharactersAreSpelledOut) {
  const struct {
    const char *text, *escaped, *encoded;
  } cases[] = {
      {nullptr, "", ""},
      {"mac_enable~2", "mac_enable~2", "mac_enable~2"},
      {"<script>&\"'", "&lt;script&gt;&amp;&quot;&#39;", "%3Cscript%3E%26%22%27"},
      {"a+b&c d%/?#=\x01\xc3\xa9", "a+b&amp;c d%/?#=\x01\xc3\xa9",
       "a%2Bb%26c%20d%25%2F%3F%23%3D%01%C3%A9"},
  };
  for (const auto &c : cases) {
    char *escaped = html_escape(c.text);
    char *encoded = html_query_encode(c.text);
    EXPECT_STREQ(c.escaped, escaped);
    EXPECT_STREQ(c.encoded, encoded);
    // Both results are heap strings that the caller frees.
    free(escaped);
    free(encoded);
  }
}

TEST(HtmlRenderTest, RedirectWritesOnlyLocation) {
  Page page;
  html_doc_t doc{};
  // A redirect target makes render write only a Location header and the blank line; the refresh
  // and the body tag are dropped.
  html_init_doc(&doc, 1, 5, "/back?s=2", page.out());
  html_append_body_tag(&doc, html_create_const_text("ignored"));
  html_render(&doc);
  EXPECT_EQ("Location: /back?s=2\n\n", page.text());
  html_free_doc(&doc);
}

TEST(HtmlRenderTest, PlainTextWritesMarkupWithoutTrailer) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 0, 0, nullptr, page.out());
  // In plain-text mode text nodes are written raw, so markup inside them reaches the output
  // unchanged, and no head or trailer is added.
  html_append_body_tag(&doc, html_create_text("a<br>&nbsp;b"));
  html_append_body_tag(&doc, html_create_linebreak());
  html_append_body_tag(&doc, html_create_header(2, "Title"));
  html_append_body_tag(&doc, html_create_link("?", "List of sections"));
  html_render(&doc);
  EXPECT_EQ(
      "Content-type: text/plain\n\na<br>&nbsp;b</br>\n<h2>Title</h2>\n"
      "<a href=\"?\">List of sections</a>\n",
      page.text());
  html_free_doc(&doc);
  // Freeing resets both list pointers, so the document can take new body tags afterwards.
  EXPECT_EQ(nullptr, doc.body);
  EXPECT_EQ(nullptr, doc.body_last);
}

TEST(HtmlRenderTest, NestedAndNamelessNodes) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 0, 0, nullptr, page.out());
  // Paired without name writes only its children; nameless text and single
  // elements still write a placeholder.
  html_tag_t *inner = html_create_tag(nullptr, nullptr, 0, 1, 0, 0, nullptr,
                                      html_create_const_text("x"));
  html_tag_t *td = html_create_tag(const_cast<char *>("td"), const_cast<char *>("colspan=\"2\""),
                                   0, 1, 0, 0, nullptr, inner);
  html_append_body_tag(&doc, html_create_tag(const_cast<char *>("tr"), nullptr, 0, 1, 0, 0,
                                             nullptr, td));
  html_append_body_tag(&doc, html_create_const_text(nullptr));
  html_append_body_tag(&doc, html_create_tag(nullptr, nullptr, 0, 0, 0, 0, nullptr, nullptr));
  // The nameless paired tag leaves only "x" between the td tags; the null text writes "NULL" and
  // the nameless single element writes "</NULL>".
  html_render(&doc);
  EXPECT_EQ("Content-type: text/plain\n\n<tr><td colspan=\"2\">x</td>\n</tr>\nNULL</NULL>\n",
            page.text());
  html_free_doc(&doc);
}

TEST(HtmlRenderTest, ErrorPageHasStatusAndNoBody) {
  Page page;
  html_doc_t doc{};
  html_init_doc(&doc, 1, 5, "/ignored", page.out());
  html_append_body_tag(&doc, html_create_const_text("body"));
  // The error page ignores the redirect, the refresh and the body already appended; it writes a
  // Status line, the head and an h1 holding the code and the message.
  html_render_error(&doc, 500, "Error - reading values from hardware");
  EXPECT_EQ("Content-type: text/html\nStatus: 500\n\n" + orvik_test::kHtmlHead +
                "</head><body>\n<h1>500 - Error - reading values from hardware</h1>\n" +
                orvik_test::kErrorPageEnd,
            page.text());
  html_free_doc(&doc);
  // A message quoting a name of the description shows it, never runs it.
  Page named;
  html_init_doc(&doc, 1, 0, nullptr, named.out());
  html_render_error(&doc, 400, "value 9 does not fit <b>x&y\"'");
  EXPECT_NE(std::string::npos,
            named.text().find("<h1>400 - value 9 does not fit &lt;b&gt;x&amp;y&quot;&#39;</h1>"));
}

TEST(HtmlRenderTest, ErrorPageOfPlainOrUninitialisedDocumentWritesNothing) {
  Page page;
  html_doc_t doc{};
  html_render_error(&doc, 500, "x");  // never initialised: no stream
  html_init_doc(&doc, 0, 0, nullptr, page.out());
  // A plain-text document also writes nothing for an error page.
  html_render_error(&doc, 500, "x");
  EXPECT_EQ("", page.text());
}

TEST(HtmlTreeTest, AllocStringSizesExactly) {
  // The result is exactly as long as the formatted text; the 10000-character case checks that long
  // output is not cut off.
  char *s = html_alloc_string("%s-%u-%llX", "ab", 7u, 0xBEEFULL);
  EXPECT_STREQ("ab-7-BEEF", s);
  free(s);
  std::string big(10000, 'z');
  s = html_alloc_string("%s!", big.c_str());
  EXPECT_EQ(big + "!", s);
  free(s);
}

TEST(HtmlTreeTest, CreateTextCopiesAndConstTextRefers) {
  char buf[] = "abc";
  html_tag_t *copy = html_create_text(buf);
  html_tag_t *ref = html_create_const_text(buf);
  // Changing the buffer after creation shows that the copy owns its own text while the const text
  // still points at the caller's buffer, which must outlive that tag.
  buf[0] = 'X';
  EXPECT_STREQ("abc", copy->name);
  EXPECT_EQ(1, copy->owns_name);
  EXPECT_EQ(buf, ref->name);
  EXPECT_EQ(0, ref->owns_name);
  // html_free_tag takes the pointer's address and sets it to null.
  html_free_tag(&copy);
  html_free_tag(&ref);
  EXPECT_EQ(nullptr, copy);
}

TEST(HtmlTreeTest, FreesVeryLongAndVeryDeepTrees) {
  html_doc_t doc{};
  // A null stream is enough here because nothing is rendered.
  html_init_doc(&doc, 1, 0, nullptr, nullptr);
  // 200000 siblings and, below, 200000 levels of nesting check that freeing copes with both shapes
  // at that size.
  for (int i = 0; i < 200000; ++i) html_append_body_tag(&doc, html_create_text("row"));
  html_free_doc(&doc);
  EXPECT_EQ(nullptr, doc.body);

  html_tag_t *deep = nullptr;
  for (int i = 0; i < 200000; ++i)
    deep = html_create_tag(const_cast<char *>("div"), nullptr, 0, 1, 0, 0,
                           html_create_linebreak(), deep);
  html_free_tag(&deep);
  EXPECT_EQ(nullptr, deep);
  html_free_tag(&deep);  // NULL is fine
}

TEST(HtmlTreeTest, PrintTreeListsNamesDepthFirst) {
  html_tag_t *tree = html_create_tag(
      const_cast<char *>("tr"), nullptr, 0, 1, 0, 0, html_create_linebreak(),
      html_create_header(1, "t"));
  testing::internal::CaptureStdout();
  html_print_tree(tree);
  // Flushing pushes buffered output into the capture before it is read back.
  fflush(stdout);
  // Depth first: a tag's name, then its children, then its next sibling, each followed by a space.
  EXPECT_EQ("tr h1 t br ", testing::internal::GetCapturedStdout());
  html_free_tag(&tree);
}

}  // namespace
