// The sheet's cells and records: formula guards, RFC 4180 quoting and the CSV reader.
#include "app/sheet_parts.h"

#include <cstring>

namespace kvapp::sheet {

using namespace parts;

const char kRowsColumn[] = "name=value";
const char kDrawingColumn[] = "drawing";

namespace {

constexpr const char kBom[] = "\xEF\xBB\xBF";
const ByteSet kInQuotes("\"\r\n");  // inside quotes: the closing quote, or a line to count

}  // namespace

// ---------------------------------------------------------------------------------------------
// Cells

std::string guard(std::string_view text) {
    if (looksLikeFormula(text) || (!text.empty() && text[0] == '\'')) return "'" + std::string(text);
    return std::string(text);
}

std::string unguard(std::string_view cell) {
    if (cell.size() >= 2 && cell[0] == '\'' && (cell[1] == '\'' || looksLikeFormula(cell.substr(1))))
        return std::string(cell.substr(1));
    return std::string(cell);
}

void appendField(std::string& record, std::string_view cell) {
    if (kSpecial.findIn(cell, 0) == cell.size()) {
        record.append(cell);
        return;
    }
    record += '"';
    for (char c : cell) {
        if (c == '"') record += '"';
        record += c;
    }
    record += '"';
}

// ---------------------------------------------------------------------------------------------
// Reading CSV

CsvReader::CsvReader(std::string_view text) : text_(text) {
    if (text_.substr(0, 3) == kBom) pos_ = 3;
}

bool CsvReader::fail(size_t line, std::string what) {
    errorLine_ = line;
    error_ = std::move(what);
    pos_ = text_.size();
    return false;
}

bool CsvReader::next(std::vector<std::string>& fields) {
    error_.clear();
    const std::string_view s = text_;
    const size_t n = s.size();
    size_t count = 0;
    if (pos_ >= n) {
        fields.clear();
        return false;
    }
    recordLine_ = line_;
    for (;;) {
        if (count == fields.size()) fields.emplace_back();
        std::string& field = fields[count++];
        field.clear();
        if (pos_ < n && s[pos_] == '"') {
            const size_t opened = line_;
            ++pos_;
            for (;;) {
                if (pos_ >= n)
                    return fail(opened, "field " + std::to_string(count) + " opens a quote that the file never closes");
                // The run up to the next quote or line break goes at once.
                const size_t stop = kInQuotes.findIn(s, pos_);
                field.append(s.data() + pos_, stop - pos_);
                pos_ = stop;
                if (pos_ >= n) continue;
                const char c = s[pos_];
                if (c == '"') {
                    if (pos_ + 1 < n && s[pos_ + 1] == '"') {
                        field += '"';
                        pos_ += 2;
                        continue;
                    }
                    ++pos_;
                    break;
                }
                // A line break inside the quotes is part of the field, and a line of the file.
                field += c;
                ++pos_;
                if (c == '\r' && pos_ < n && s[pos_] == '\n') {
                    field += '\n';
                    ++pos_;
                }
                ++line_;
            }
            if (pos_ < n && s[pos_] != ',' && s[pos_] != '\r' && s[pos_] != '\n')
                return fail(line_, "field " + std::to_string(count) + " goes on after its closing quote");
        } else {
            const size_t stop = kSpecial.findIn(s, pos_);
            if (stop < n && s[stop] == '"')
                return fail(line_, "field " + std::to_string(count) +
                                       " holds a quote but does not begin with one (a field with quotes is quoted whole)");
            field.assign(s.data() + pos_, stop - pos_);
            pos_ = stop;
        }
        if (pos_ >= n) break;
        const char c = s[pos_++];
        if (c == ',') continue;
        if (c == '\r' && pos_ < n && s[pos_] == '\n') ++pos_;
        ++line_;
        break;
    }
    fields.resize(count);
    return true;
}

}  // namespace kvapp::sheet
