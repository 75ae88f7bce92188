/*
 * Reads JSON text into a tree of Node values by recursive descent, and turns such a tree into an
 * nlohmann value or back into compact text. The tree keeps members in written order, repeated
 * names included, and numbers as the text they were written in. parse checks the UTF-8 first, then
 * runs a Parser once over the text; any failure drops the whole result. Repeated names pass the
 * parser, so a caller that minds them has to ask repeated_member before to_value merges them.
 */
#include "core/strict_json.h"

#include "core/unicode.h"

#include <cmath>
#include <set>
#include <charconv>

namespace pevo_core::strict_json {

namespace {

// The methods share pos_: on success each leaves it just past what it read. After a false, neither
// the position nor the partly filled output may be used, since nothing backtracks. s_ is only a
// view, so the text must outlive the parser.
class Parser {
public:
    Parser(std::string_view s, int max_depth) : s_(s), max_depth_(max_depth) {}

    std::optional<Node> document() {
        skip_ws();
        Node n;
        if (!value(n, 0)) return std::nullopt;
        skip_ws();
        // Only white space may follow the value, so `{} x` is refused.
        if (pos_ != s_.size()) return std::nullopt;
        return n;
    }

private:
    std::string_view s_;
    size_t pos_ = 0;
    int max_depth_;

    bool at_end() const { return pos_ >= s_.size(); }
    // There is no bounds check here; callers test at_end() first.
    char peek() const { return s_[pos_]; }

    void skip_ws() {
        while (!at_end() && (peek() == ' ' || peek() == '\t' || peek() == '\n' || peek() == '\r')) ++pos_;
    }

    // At the end of the text substr gives an empty or shorter view, so a cut-off word just fails
    // to match. What follows the word is left to the caller: in `truex` the x is refused there.
    bool literal(std::string_view word) {
        if (s_.substr(pos_, word.size()) != word) return false;
        pos_ += word.size();
        return true;
    }

    // The first character settles the kind, and anything unknown goes to number(), which refuses
    // it. Only containers raise the depth: with max_depth 1, `[1]` passes and `[[1]]` fails.
    bool value(Node& out, int depth) {
        if (at_end()) return false;
        switch (peek()) {
            case '{': return object(out, depth + 1);
            case '[': return array(out, depth + 1);
            case '"': out.kind = Node::Kind::String; return string(out.text);
            case 't': out.kind = Node::Kind::Bool; out.boolean = true; return literal("true");
            case 'f': out.kind = Node::Kind::Bool; out.boolean = false; return literal("false");
            case 'n': out.kind = Node::Kind::Null; return literal("null");
            default: out.kind = Node::Kind::Number; return number(out.text);
        }
    }

    bool object(Node& out, int depth) {
        // The limit bounds the call stack, since value, object and array call one another.
        if (depth > max_depth_) return false;
        out.kind = Node::Kind::Object;
        ++pos_;  // {
        skip_ws();
        // The empty object is handled apart because the loop insists on a member each time round.
        // That is also why `{"a":1,}` fails: after the comma a quote is required.
        if (!at_end() && peek() == '}') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_ws();
            if (at_end() || peek() != '"') return false;
            std::string key;
            if (!string(key)) return false;
            skip_ws();
            if (at_end() || peek() != ':') return false;
            ++pos_;
            skip_ws();
            Node v;
            if (!value(v, depth)) return false;
            out.members.push_back(Member{std::move(key), std::move(v)});
            skip_ws();
            if (at_end()) return false;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == '}') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    bool array(Node& out, int depth) {
        if (depth > max_depth_) return false;
        out.kind = Node::Kind::Array;
        ++pos_;  // [
        skip_ws();
        // As in object(), only an empty array may close here; in `[1,]` the bracket after the
        // comma reaches number() and is refused.
        if (!at_end() && peek() == ']') {
            ++pos_;
            return true;
        }
        while (true) {
            skip_ws();
            Node v;
            if (!value(v, depth)) return false;
            out.items.push_back(std::move(v));
            skip_ws();
            if (at_end()) return false;
            if (peek() == ',') {
                ++pos_;
                continue;
            }
            if (peek() == ']') {
                ++pos_;
                return true;
            }
            return false;
        }
    }

    // The length is checked once up front, so the loop can index freely. Each digit shifts the
    // earlier ones up by four bits: 00e9 gives 0xE9.
    bool hex4(unsigned& v) {
        if (pos_ + 4 > s_.size()) return false;
        v = 0;
        for (int i = 0; i < 4; ++i) {
            char c = s_[pos_++];
            v <<= 4;
            if (c >= '0' && c <= '9') v |= c - '0';
            else if (c >= 'a' && c <= 'f') v |= c - 'a' + 10;
            else if (c >= 'A' && c <= 'F') v |= c - 'A' + 10;
            else return false;
        }
        return true;
    }

    bool string(std::string& out) {
        ++pos_;  // opening quote
        while (true) {
            if (at_end()) return false;
            // Where plain char is signed, bytes of 0x80 and above would be negative and fail the
            // control character test below. As unsigned they pass and are copied one by one.
            unsigned char c = static_cast<unsigned char>(s_[pos_]);
            if (c == '"') {
                ++pos_;
                return true;
            }
            if (c < 0x20) return false;
            if (c != '\\') {
                out += static_cast<char>(c);
                ++pos_;
                continue;
            }
            ++pos_;
            if (at_end()) return false;
            char e = s_[pos_++];
            switch (e) {
                case '"': out += '"'; break;
                case '\\': out += '\\'; break;
                case '/': out += '/'; break;
                case 'b': out += '\b'; break;
                case 'f': out += '\f'; break;
                case 'n': out += '\n'; break;
                case 'r': out += '\r'; break;
                case 't': out += '\t'; break;
                case 'u': {
                    unsigned u;
                    if (!hex4(u)) return false;
                    char32_t cp = u;
                    if (u >= 0xD800 && u <= 0xDBFF) {
                        unsigned lo;
                        if (!literal("\\u") || !hex4(lo) || lo < 0xDC00 || lo > 0xDFFF) return false;
                        cp = 0x10000 + ((u - 0xD800) << 10) + (lo - 0xDC00);
                    } else if (u >= 0xDC00 && u <= 0xDFFF) {
                        return false;  // a lone trailing surrogate names no character
                    }
                    unicode::append_utf8(out, cp);
                    break;
                }
                default: return false;
            }
        }
    }

    // False when there is no digit at all, which is what makes number() refuse `-`, `1.` and `1e`.
    bool digits() {
        size_t start = pos_;
        while (!at_end() && peek() >= '0' && peek() <= '9') ++pos_;
        return pos_ > start;
    }

    bool number(std::string& out) {
        size_t start = pos_;
        if (!at_end() && peek() == '-') ++pos_;
        if (at_end()) return false;
        // A leading zero stands alone: of `012` only the 0 is read, and the caller then stumbles
        // over the 1.
        if (peek() == '0') {
            ++pos_;
        } else if (!digits()) {
            return false;
        }
        if (!at_end() && peek() == '.') {
            ++pos_;
            if (!digits()) return false;
        }
        if (!at_end() && (peek() == 'e' || peek() == 'E')) {
            ++pos_;
            if (!at_end() && (peek() == '+' || peek() == '-')) ++pos_;
            if (!digits()) return false;
        }
        out.assign(s_.substr(start, pos_ - start));
        // A number too large for a double is refused rather than kept as infinity.
        // (from_chars, not strtod: the C library's locale may change the decimal point)
        double d = 0;
        auto r = std::from_chars(out.data(), out.data() + out.size(), d);
        return r.ec == std::errc() && std::isfinite(d);
    }
};

}  // namespace

// Works on the digits and not on a double, so 9007199254740993 keeps its last digit. Spellings
// such as `1.0` and `1e3` give nothing even though their value is whole.
std::optional<unsigned long long> Node::whole_number(unsigned long long max) const {
    if (kind != Kind::Number) return std::nullopt;
    std::string_view t = text;
    if (t == "-0") return 0;
    if (t.empty() || t.find_first_not_of("0123456789") != std::string_view::npos) return std::nullopt;
    unsigned long long v = 0;
    for (char c : t) {
        unsigned d = static_cast<unsigned>(c - '0');
        if (v > (max - d) / 10) return std::nullopt;
        v = v * 10 + d;
    }
    return v;
}

std::optional<Node> parse(std::string_view text, int max_depth) {
    // State files are UTF-8 text; anything else is unreadable as a whole.
    if (!unicode::is_valid_utf8(text)) return std::nullopt;
    return Parser(text, max_depth).document();
}

nlohmann::json to_value(const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: return nullptr;
        case Node::Kind::Bool: return node.boolean;
        case Node::Kind::String: return node.text;
        // Text that passed number() parses here without throwing; a Node built by hand must hold a
        // valid number too. The spelling picks the type: `1` becomes an integer, `1.0` a
        // floating-point value.
        case Node::Kind::Number: return nlohmann::json::parse(node.text);
        case Node::Kind::Array: {
            // The explicit array() keeps an empty list as [] where a default-made value would be
            // null; object() below does the same for {}.
            nlohmann::json a = nlohmann::json::array();
            for (auto& item : node.items) a.push_back(to_value(item));
            return a;
        }
        case Node::Kind::Object: {
            nlohmann::json o = nlohmann::json::object();
            // A repeated name overwrites the earlier value: {"a":1,"a":2} becomes {"a":2}.
            for (auto& [k, v] : node.members) o[k] = to_value(v);
            return o;
        }
    }
    return nullptr;
}

namespace {

void write_into(std::string& out, const Node& node) {
    switch (node.kind) {
        case Node::Kind::Null: out += "null"; return;
        case Node::Kind::Bool: out += node.boolean ? "true" : "false"; return;
        // The original spelling goes out again, so `1.50` is not shortened and long integers lose
        // no digits.
        case Node::Kind::Number: out += node.text; return;
        // dump() adds the quotes and escapes, and throws on invalid UTF-8. Parsed strings cannot
        // cause that: parse checks the raw text, and string() refuses lone surrogates.
        case Node::Kind::String: out += nlohmann::json(node.text).dump(); return;
        case Node::Kind::Array:
            out += '[';
            for (size_t i = 0; i < node.items.size(); ++i) {
                if (i) out += ',';
                write_into(out, node.items[i]);
            }
            out += ']';
            return;
        case Node::Kind::Object:
            out += '{';
            for (size_t i = 0; i < node.members.size(); ++i) {
                if (i) out += ',';
                out += nlohmann::json(node.members[i].first).dump();
                out += ':';
                write_into(out, node.members[i].second);
            }
            out += '}';
            return;
    }
}

}  // namespace

std::string write(const Node& node) {
    std::string out;
    write_into(out, node);
    return out;
}

std::optional<std::string> repeated_member(const Node& node) {
    if (node.kind == Node::Kind::Object) {
        std::set<std::string_view> names;
        for (const auto& m : node.members)
            if (!names.insert(m.first).second) return m.first;
        for (const auto& m : node.members)
            if (auto r = repeated_member(m.second)) return r;
    } else if (node.kind == Node::Kind::Array) {
        for (const auto& item : node.items)
            if (auto r = repeated_member(item)) return r;
    }
    return std::nullopt;
}

}  // namespace pevo_core::strict_json
