// The live view's compact data, item by item, over hand-made entries.
#include "live_values.h"

#include <gtest/gtest.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include <string>

namespace {

class CompactValues : public ::testing::Test {
 protected:
  ~CompactValues() override { free_ovkc_value_list(&list_); }

  value_t *add(uint64_t v, uint32_t format, int32_t status = STATUS_VALID) {
    value_t *e = new_value_t();
    e->name = strdup("item");
    e->value = v;
    e->format = format;
    e->access = ACCESS_RO;
    e->status = status;
    value_list_t *node = new_value_list_t();
    node->data = e;
    *tail_ = node;
    tail_ = &node->next;
    return e;
  }
  void option(value_t *e, int64_t v, const char *text) {
    param_t *p = new_param();
    p->value = v;
    p->text = strdup(text);
    p->next = e->params;
    e->params = p;
  }
  // The "values" array of the compact data.
  std::string values() {
    char *text = nullptr;
    size_t size = 0;
    FILE *out = open_memstream(&text, &size);
    orvik_status::ValueView view;
    view.list = list_;
    orvik_cgi::write_live_values(out, view, "0123456789abcdef");
    fclose(out);
    std::string all(text, size);
    free(text);
    size_t at = all.find("\"values\":");
    return at == std::string::npos ? all : all.substr(at + 9);
  }

  value_list_t *list_ = nullptr;
  value_list_t **tail_ = &list_;
};

// Digits alone where the shown text is the digits; above 2^53 the digits
// as a string; the shown text beside the value otherwise, escaped as JSON
// wants it however long it is; null for an item that is not valid.
TEST_F(CompactValues, EachItemCarriesWhatItsFullDataShows) {
  add(0, FORMAT_HEADER);
  add(5, FORMAT_DEC);
  add((uint64_t{1} << 53) + 1, FORMAT_DEC);
  add(31, FORMAT_HEX);
  add(UINT64_MAX, FORMAT_HEX);
  add(1, FORMAT_SWITCH);
  add(3, FORMAT_DEC, STATUS_NA);
  add(UINT64_MAX, FORMAT_DEC, STATUS_NA);
  add(2, FORMAT_DEC, STATUS_UNDEFINED);
  option(add(1, FORMAT_ENUM), 1, "say \"hi\"");
  option(add(2, FORMAT_ENUM), 2, "a text of plain characters longer than thirty-two");
  add(9, FORMAT_ENUM);
  add(UINT64_MAX, FORMAT_BIN);  // the longest item
  EXPECT_EQ(
      "[[5],[\"9007199254740993\"],[31,\"0x1F\"],[\"18446744073709551615\",\"0xFFFFFFFFFFFFFFFF\"],"
      "[1,\"ON\"],[null,\"N/A\"],[\"18446744073709551615\",\"N/A\"],[2,\"UNDEFINED\"],"
      "[1,\"say \\\"hi\\\"\"],[2,\"a text of plain characters longer than thirty-two\"],"
      "[9,\"Unknown text for: 0x9\"],[\"18446744073709551615\",\"0b" + std::string(64, '1') +
          "\"]]}\n",
      values());
}

}  // namespace
