#include "app/store/pretty_json.h"

namespace ovelta_lib::pretty_json {

void indent(std::string& out, int level) { out.append(static_cast<size_t>(level) * 2, ' '); }

namespace {

// What a write adds besides the compact text: line breaks, indentation and
// the space after each colon; and whether every text was UTF-8.
struct Layout {
    size_t bytes = 0;
    bool utf8 = true;
    // Where the text goes once `out` holds `piece` bytes, and how much went.
    size_t piece = 0;
    const Flush* flush = nullptr;
    size_t before = 0;   // what `out` held before the value
    size_t flushed = 0;  // handed on, `before` included
};

// Called at the end of a member, where every layout byte written so far is counted.
void maybe_flush(std::string& out, Layout& layout) {
    if (!layout.flush || out.size() < layout.piece) return;
    layout.flushed += out.size();
    (*layout.flush)(out, layout.flushed - layout.before - layout.bytes);
    out.clear();
}

void write_text(std::string& out, std::string_view s, Layout& layout) {
    if (pevo_core::append_json_utf8_string(out, s)) return;
    write_string(out, s);
    layout.utf8 = false;
}

void write_laid_out(std::string& out, const nlohmann::json& v, int level, Layout& layout) {
    if (v.is_object()) {
        if (v.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (auto it = v.begin(); it != v.end(); ++it) {
            out += first ? "\n" : ",\n";
            first = false;
            indent(out, level + 1);
            write_text(out, it.key(), layout);
            out += ": ";
            layout.bytes += 2 + 2 * static_cast<size_t>(level + 1);
            write_laid_out(out, it.value(), level + 1, layout);
            maybe_flush(out, layout);
        }
        out += '\n';
        indent(out, level);
        layout.bytes += 1 + 2 * static_cast<size_t>(level);
        out += '}';
    } else if (v.is_array()) {
        if (v.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (auto& item : v) {
            out += first ? "\n" : ",\n";
            first = false;
            indent(out, level + 1);
            layout.bytes += 1 + 2 * static_cast<size_t>(level + 1);
            write_laid_out(out, item, level + 1, layout);
            maybe_flush(out, layout);
        }
        out += '\n';
        indent(out, level);
        layout.bytes += 1 + 2 * static_cast<size_t>(level);
        out += ']';
    } else if (v.is_string()) {
        write_text(out, v.get_ref<const std::string&>(), layout);
    } else {
        out += v.dump();  // numbers, booleans, null
    }
}

}  // namespace

void write_value(std::string& out, const nlohmann::json& v, int level) {
    Layout layout;
    write_laid_out(out, v, level, layout);
}

std::optional<size_t> write_value_compact_size(std::string& out, const nlohmann::json& v, int level) {
    Layout layout;
    size_t before = out.size();
    write_laid_out(out, v, level, layout);
    if (!layout.utf8) return std::nullopt;
    return out.size() - before - layout.bytes;
}

std::optional<size_t> write_value_compact_size(std::string& out, const nlohmann::json& v, int level, size_t piece,
                                               const Flush& flush) {
    Layout layout;
    layout.piece = piece;
    layout.flush = &flush;
    layout.before = out.size();
    write_laid_out(out, v, level, layout);
    if (!layout.utf8) return std::nullopt;
    return layout.flushed + out.size() - layout.before - layout.bytes;
}

void member(std::string& out, bool& first, int level, std::string_view key) {
    out += first ? "\n" : ",\n";
    first = false;
    indent(out, level);
    write_string(out, key);
    out += ": ";
}

}  // namespace ovelta_lib::pretty_json
