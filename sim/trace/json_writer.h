// A small JSON writer: objects and arrays written in order, so the same
// data always gives the same bytes.
#pragma once
#include <cstdint>
#include <string>
#include <vector>

namespace pcsim {

class JsonWriter {
public:
    JsonWriter& begin_object();
    JsonWriter& end_object();
    JsonWriter& begin_array();
    JsonWriter& end_array();
    JsonWriter& key(const std::string& k);
    JsonWriter& value(const std::string& s);
    JsonWriter& value(const char* s) { return value(std::string(s)); }
    JsonWriter& value(uint64_t v);
    JsonWriter& value(int64_t v);
    JsonWriter& value(int v) { return value(int64_t(v)); }
    JsonWriter& value(unsigned v) { return value(uint64_t(v)); }
    JsonWriter& value(bool b);
    JsonWriter& null();
    // New line before each member of the outer object and each array item
    // at depth <= level, for readable diffs.
    void set_break_depth(int level) { break_depth_ = level; }
    const std::string& str() const { return out_; }

private:
    void before_value();
    JsonWriter& end(char close);  // an object or array closed
    void quoted(const std::string& s);
    void newline();
    std::string out_;
    std::vector<bool> first_;  // per open container: nothing written yet
    bool after_key_ = false;
    int break_depth_ = 2;
};

}  // namespace pcsim
