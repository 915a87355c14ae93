/*
 * Builds JSON text in one string as the calls come in. first_ holds one flag per open container,
 * and its size is the current depth; before_value() uses it to place commas and line breaks. The
 * caller keeps the order right: a key before each value in an object, and an end call for each
 * begin.
 */
#include "sim/trace/json_writer.h"

#include <cstdio>

namespace pcsim {

void JsonWriter::newline() {
    out_ += '\n';
    // Two spaces for each container still open.
    out_.append(first_.size() * 2, ' ');
}

void JsonWriter::before_value() {
    // A value after a key belongs to the same member, so it gets neither comma nor line break.
    if (after_key_) {
        after_key_ = false;
        return;
    }
    if (first_.empty()) return;
    if (!first_.back()) out_ += ',';
    first_.back() = false;
    // At the default depth of 2, items of the outer two levels start new lines and deeper ones
    // stay on one line.
    if (int(first_.size()) <= break_depth_) newline();
}

JsonWriter& JsonWriter::begin_object() {
    before_value();
    out_ += '{';
    first_.push_back(true);
    return *this;
}
JsonWriter& JsonWriter::begin_array() {
    before_value();
    out_ += '[';
    first_.push_back(true);
    return *this;
}

JsonWriter& JsonWriter::end_object() { return end('}'); }

JsonWriter& JsonWriter::end_array() { return end(']'); }

// Needs an open container, since back() and pop_back() on an empty vector are undefined.
JsonWriter& JsonWriter::end(char close) {
    bool empty = first_.back();
    first_.pop_back();
    // The flag is popped first so the bracket is indented like its parent; the +1 gives back the
    // depth of the container being closed. An empty one closes on the same line, as {} or [].
    if (!empty && int(first_.size()) + 1 <= break_depth_) newline();
    out_ += close;
    return *this;
}

JsonWriter& JsonWriter::key(const std::string& k) {
    before_value();
    quoted(k);
    out_ += int(first_.size()) <= break_depth_ ? ": " : ":";
    // Set after before_value(), which would otherwise use the flag up on the key itself.
    after_key_ = true;
    return *this;
}

JsonWriter& JsonWriter::value(const std::string& s) {
    before_value();
    quoted(s);
    return *this;
}

void JsonWriter::quoted(const std::string& s) {
    out_ += '"';
    for (unsigned char c : s) {
        switch (c) {
        case '"': out_ += "\\\""; break;
        case '\\': out_ += "\\\\"; break;
        case '\n': out_ += "\\n"; break;
        case '\r': out_ += "\\r"; break;
        case '\t': out_ += "\\t"; break;
        default:
            if (c < 0x20 || c >= 0x7F) {
                // DOS text is bytes: code page characters become \u00XX
                char b[8];
                std::snprintf(b, sizeof b, "\\u%04x", c);
                out_ += b;
            } else {
                out_ += char(c);
            }
        }
    }
    out_ += '"';
}

JsonWriter& JsonWriter::value(uint64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}
JsonWriter& JsonWriter::value(int64_t v) {
    before_value();
    out_ += std::to_string(v);
    return *this;
}
JsonWriter& JsonWriter::value(bool b) {
    before_value();
    out_ += b ? "true" : "false";
    return *this;
}
JsonWriter& JsonWriter::null() {
    before_value();
    out_ += "null";
    return *this;
}

}  // namespace pcsim
