// The README's message tables, as the program tests compare them with what
// the programs print.
#pragma once
#include <gtest/gtest.h>

#include <fstream>
#include <iterator>
#include <set>
#include <string>

// The texts in backquotes in one column (0 = the first) of the table that
// follows the first line holding `anchor`.
inline std::set<std::string> readme_table_texts(const std::string& anchor, size_t column) {
    std::ifstream in(PV_SOURCE_DIR "/README.md");
    std::string line;
    while (std::getline(in, line) && line.find(anchor) == std::string::npos) {}
    std::set<std::string> texts;
    bool in_table = false;
    while (std::getline(in, line)) {
        if (line.rfind("|", 0) != 0) {
            if (in_table) break;
            continue;
        }
        in_table = true;
        size_t at = 0;
        for (size_t k = 0; k < column && at != std::string::npos; k++) at = line.find('|', at + 1);
        size_t end = at == std::string::npos ? at : line.find('|', at + 1);
        if (end == std::string::npos) continue;
        std::string cell = line.substr(at + 1, end - at - 1);
        for (size_t q = cell.find('`'); q != std::string::npos; q = cell.find('`', q + 1)) {
            size_t close = cell.find('`', q + 1);
            if (close == std::string::npos) break;
            texts.insert(cell.substr(q + 1, close - q - 1));
            q = close;
        }
    }
    if (texts.empty()) ADD_FAILURE() << "no table with texts after \"" << anchor << "\" in README.md";
    return texts;
}
