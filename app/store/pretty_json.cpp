#include "app/store/pretty_json.h"

#include <algorithm>
#include <future>
#include <thread>
#include <vector>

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
    // Whether a long array's items may be written by several threads.
    bool in_blocks = true;
};

// A long array (an address book's people) is written in blocks of items, a
// few blocks at a time, each by a thread of its own. Walking a large value
// is mostly waiting for memory, the more so once the value's nodes lie
// scattered over a heap that has served many saves, and that waiting
// overlaps across threads.
constexpr size_t kBlockItems = 1024;
constexpr size_t kItemsForBlocks = 4 * kBlockItems;

size_t block_writers() {
    return std::clamp<size_t>(std::thread::hardware_concurrency(), 1, 4);
}

void write_laid_out(std::string& out, const nlohmann::json& v, int level, Layout& layout);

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

struct Block {
    std::string text;
    Layout layout;
};

// Items [from, to) of an array at `level`, each after its separator and
// indentation, as the array's own loop writes them.
void write_block(Block& block, const nlohmann::json::array_t& items, size_t from, size_t to, int level) {
    block.text.clear();
    block.layout = Layout{};
    block.layout.in_blocks = false;
    for (size_t i = from; i < to; ++i) {
        block.text += i == 0 ? "\n" : ",\n";
        indent(block.text, level + 1);
        block.layout.bytes += 1 + 2 * static_cast<size_t>(level + 1);
        write_laid_out(block.text, items[i], level + 1, block.layout);
    }
}

void write_items_in_blocks(std::string& out, const nlohmann::json::array_t& items, int level, Layout& layout) {
    const size_t writers = block_writers();
    std::vector<Block> round(writers);
    for (size_t start = 0; start < items.size(); start += writers * kBlockItems) {
        size_t blocks = std::min(writers, (items.size() - start + kBlockItems - 1) / kBlockItems);
        auto write = [&](size_t b) {
            size_t from = start + b * kBlockItems;
            write_block(round[b], items, from, std::min(from + kBlockItems, items.size()), level);
        };
        {
            // Joined before the blocks are read, also when a write throws.
            std::vector<std::future<void>> others;
            for (size_t b = 1; b < blocks; ++b) others.push_back(std::async(std::launch::async, write, b));
            write(0);
            for (auto& other : others) other.get();
        }
        for (size_t b = 0; b < blocks; ++b) {
            out += round[b].text;
            layout.bytes += round[b].layout.bytes;
            layout.utf8 = layout.utf8 && round[b].layout.utf8;
            maybe_flush(out, layout);
        }
    }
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
        const auto& items = v.get_ref<const nlohmann::json::array_t&>();
        if (layout.in_blocks && items.size() >= kItemsForBlocks && block_writers() > 1) {
            write_items_in_blocks(out, items, level, layout);
        } else {
            bool first = true;
            for (auto& item : items) {
                out += first ? "\n" : ",\n";
                first = false;
                indent(out, level + 1);
                layout.bytes += 1 + 2 * static_cast<size_t>(level + 1);
                write_laid_out(out, item, level + 1, layout);
                maybe_flush(out, layout);
            }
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
