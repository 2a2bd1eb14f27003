/*
 * Loads tab-separated test data as rows of strings, with a separate conversion for the fields that
 * hold numbers.
 */
#pragma once

// Reads the tab-separated data files under tests/data: a header line, then one row a
// line.
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

inline std::vector<std::vector<std::string>> read_tsv(const std::string& file)
{
    std::vector<std::vector<std::string>> rows;
    std::ifstream in(std::string(TALVEX_TEST_DATA_DIR) + "/" + file);
    std::string line;
    bool header = true;
    while (std::getline(in, line)) {
        if (header) {
            header = false;
            continue;
        }
        if (line.empty())
            continue;
        std::vector<std::string> fields;
        std::string field;
        std::istringstream ls(line);
        while (std::getline(ls, field, '\t'))
            fields.push_back(field);
        // getline gives no field after a closing tab, so the empty last column is added here:
        // "a\tb\t" yields a, b and an empty string.
        if (!line.empty() && line.back() == '\t')
            fields.push_back("");
        rows.push_back(fields);
    }
    return rows;
}

inline float tsv_float(const std::string& s)
{
    return std::stof(s);
}
