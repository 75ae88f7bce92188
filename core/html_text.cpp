#include "core/html_text.h"

#include "core/ascii.h"

#include <gumbo.h>

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

namespace pevo_core::html_text {

namespace {

// Gathers text with HTML's white-space collapsing: runs of ASCII white space
// in text become one space, never at the start of a line or the end of one.
class TextSink {
public:
    void text(const char* s) {
        for (; *s; ++s) {
            char c = *s;
            if (c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f') {
                gap_ = true;
                continue;
            }
            if (gap_ && !out_.empty() && out_.back() != '\n') out_ += ' ';
            gap_ = false;
            out_ += c;
        }
    }

    void line_break() {
        gap_ = false;
        out_ += '\n';
    }

    // Ends the line unless it is already ended: blocks such as div stand on
    // lines of their own without adding empty ones.
    void end_line() {
        if (!out_.empty() && out_.back() != '\n') line_break();
        gap_ = false;
    }

    // A separation such as between table cells: a space unless at a line start.
    void gap() { gap_ = true; }

    std::string take() { return std::move(out_); }

private:
    std::string out_;
    bool gap_ = false;
};

// The parser checks the stack of open elements on most start tags, so its
// time grows with the square of the nesting depth: 40,000 nested div and
// span tags take seconds. Browsers cap the depth of the tree; we do the same
// before parsing by leaving out start tags beyond kMaxDepth. Their text stays;
// only the element around it is lost.
constexpr int kMaxDepth = 512;

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f'; }
bool is_alpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

bool one_of(std::string_view name, std::initializer_list<std::string_view> names) {
    for (auto n : names)
        if (n == name) return true;
    return false;
}

// Elements that open no level: void elements, and those that the parser
// closes on their next sibling (so they cannot nest without another element
// between them, which is counted).
bool adds_no_depth(std::string_view name) {
    return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                         "source", "track", "wbr", "p", "li", "dt", "dd", "option", "optgroup", "tr", "td", "th",
                         "thead", "tbody", "tfoot", "rb", "rt", "rp", "rtc", "colgroup", "caption", "html", "head",
                         "body"});
}

// Whose content is text up to the matching end tag.
bool is_raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "textarea", "title", "xmp", "iframe", "noembed", "noframes"});
}

// A copy of the document without the start tags that would nest deeper than
// kMaxDepth; nothing when the document stays within it.
std::optional<std::string> limit_nesting(std::string_view html) {
    std::string out;
    bool changed = false;
    size_t copied = 0;  // html[0, copied) is in `out` when changed
    int depth = 0;
    size_t i = 0;
    const size_t n = html.size();
    while (i < n) {
        size_t lt = html.find('<', i);
        if (lt == std::string_view::npos || lt + 1 >= n) break;
        char c = html[lt + 1];
        if (c == '!' || c == '?') {
            size_t end = html.compare(lt, 4, "<!--") == 0 ? html.find("-->", lt + 4) : html.find('>', lt + 2);
            if (end == std::string_view::npos) break;
            i = end + 1;
            continue;
        }
        bool closing = c == '/';
        size_t name_begin = lt + (closing ? 2 : 1);
        if (name_begin >= n || !is_alpha(html[name_begin])) {
            i = lt + 1;
            continue;
        }
        size_t name_end = name_begin;
        std::string name;
        while (name_end < n && html[name_end] != '>' && html[name_end] != '/' && !is_space(html[name_end])) {
            if (name.size() < 16) name += ascii::to_lower(html[name_end]);
            ++name_end;
        }
        // The tag ends at the first ">" outside a quoted attribute value.
        size_t k = name_end;
        char prev = 0;
        while (k < n && html[k] != '>') {
            if ((html[k] == '"' || html[k] == '\'') && prev == '=') {
                size_t q = html.find(html[k], k + 1);
                if (q == std::string_view::npos) {
                    k = n;
                    break;
                }
                k = q;
            }
            if (!is_space(html[k])) prev = html[k];
            ++k;
        }
        if (k >= n) break;
        size_t tag_end = k + 1;
        if (name == "plaintext" && !closing) break;
        if (closing) {
            if (!adds_no_depth(name) && depth > 0) --depth;
        } else if (!adds_no_depth(name)) {
            if (depth >= kMaxDepth) {
                if (!changed) {
                    out.reserve(n);
                    changed = true;
                }
                out.append(html.substr(copied, lt - copied));
                copied = tag_end;
            } else {
                ++depth;
            }
        }
        i = tag_end;
        if (!closing && is_raw_text(name)) {
            // Skip to the matching end tag, compared without letter case.
            std::string end_tag = "</" + name;
            size_t m = tag_end;
            while (true) {
                m = html.find("</", m);
                if (m == std::string_view::npos) break;
                bool match = m + end_tag.size() <= n;
                for (size_t t = 2; match && t < end_tag.size(); ++t) match = ascii::to_lower(html[m + t]) == end_tag[t];
                if (match) break;
                m += 2;
            }
            if (m == std::string_view::npos) break;
            i = m;
        }
    }
    if (!changed) return std::nullopt;
    out.append(html.substr(copied));
    return out;
}

bool is_block(GumboTag tag) {
    switch (tag) {
        case GUMBO_TAG_DIV: case GUMBO_TAG_LI: case GUMBO_TAG_TR: case GUMBO_TAG_H1: case GUMBO_TAG_H2:
        case GUMBO_TAG_H3: case GUMBO_TAG_H4: case GUMBO_TAG_H5: case GUMBO_TAG_H6: case GUMBO_TAG_BLOCKQUOTE:
        case GUMBO_TAG_TABLE: case GUMBO_TAG_UL: case GUMBO_TAG_OL: case GUMBO_TAG_PRE: case GUMBO_TAG_HR:
        case GUMBO_TAG_SECTION: case GUMBO_TAG_ARTICLE: case GUMBO_TAG_HEADER: case GUMBO_TAG_FOOTER:
        case GUMBO_TAG_CENTER: case GUMBO_TAG_ADDRESS: case GUMBO_TAG_DL: case GUMBO_TAG_DT: case GUMBO_TAG_DD:
        case GUMBO_TAG_FORM: case GUMBO_TAG_NAV: case GUMBO_TAG_ASIDE: case GUMBO_TAG_FIGURE:
            return true;
        default:
            return false;
    }
}

bool is_dropped(GumboTag tag) {
    return tag == GUMBO_TAG_HEAD || tag == GUMBO_TAG_STYLE || tag == GUMBO_TAG_SCRIPT || tag == GUMBO_TAG_TEMPLATE ||
           tag == GUMBO_TAG_TITLE;
}

bool is_void(std::string_view name) {
    return one_of(name, {"area", "base", "br", "col", "embed", "hr", "img", "input", "link", "meta", "param",
                         "source", "track", "wbr", "keygen"});
}

// Whose text the parser took as it stood; it is written back the same way.
bool keeps_raw_text(std::string_view name) {
    return one_of(name, {"script", "style", "xmp", "iframe", "noembed", "noframes"});
}

// A name the serialiser may write: letters, digits, "-", "_", ":" and ".".
bool plain_name(std::string_view name) {
    if (name.empty()) return false;
    for (char c : name)
        if (!(is_alpha(c) || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == ':' || c == '.')) return false;
    return true;
}

std::string element_name(const GumboElement& e) {
    if (e.tag != GUMBO_TAG_UNKNOWN) {
        if (e.tag_namespace == GUMBO_NAMESPACE_SVG) {
            GumboStringPiece original = e.original_tag;
            gumbo_tag_from_original_text(&original);
            if (const char* svg = gumbo_normalize_svg_tagname(&original)) return svg;
        }
        return gumbo_normalized_tagname(e.tag);
    }
    GumboStringPiece original = e.original_tag;
    gumbo_tag_from_original_text(&original);
    std::string name(original.data ? original.data : "", original.length);
    for (char& c : name) c = ascii::to_lower(c);
    return name;
}

void append_escaped(std::string& out, const char* text, bool in_attribute) {
    for (; *text; ++text) {
        switch (*text) {
            case '&': out += "&amp;"; break;
            case '<': out += "&lt;"; break;
            case '>': out += "&gt;"; break;
            case '"':
                if (in_attribute) {
                    out += "&quot;";
                    break;
                }
                [[fallthrough]];
            default: out += *text;
        }
    }
}

void append_attributes(std::string& out, const GumboVector& attributes) {
    for (unsigned k = 0; k < attributes.length; ++k) {
        const auto* a = static_cast<const GumboAttribute*>(attributes.data[k]);
        std::string name = a->name;
        if (a->attr_namespace == GUMBO_ATTR_NAMESPACE_XLINK) name = "xlink:" + name;
        if (!plain_name(name)) continue;
        out += ' ';
        out += name;
        out += "=\"";
        append_escaped(out, a->value, true);
        out += '"';
    }
}

const GumboNode* child_element(const GumboNode* parent, GumboTag tag) {
    const GumboVector& children = parent->v.element.children;
    for (unsigned k = 0; k < children.length; ++k) {
        const auto* c = static_cast<const GumboNode*>(children.data[k]);
        if (c->type == GUMBO_NODE_ELEMENT && c->v.element.tag == tag) return c;
    }
    return nullptr;
}

const GumboAttribute* attribute(const GumboNode* element, const char* name) {
    return gumbo_get_attribute(&element->v.element.attributes, name);
}

// Writes `node`'s children, walked with an explicit stack as html_to_text is.
void append_children(std::string& out, const GumboNode* node, bool raw) {
    struct Entry {
        const GumboNode* node;
        std::string closing;  // the end tag still to write, when not empty
        bool raw = false;     // whether text below is written as it stands
    };
    std::vector<Entry> stack;
    auto push_children = [&](const GumboNode* parent, bool raw) {
        const GumboVector& children = parent->v.element.children;
        for (unsigned k = children.length; k-- > 0;)
            stack.push_back({static_cast<const GumboNode*>(children.data[k]), {}, raw});
    };
    push_children(node, raw);
    while (!stack.empty()) {
        Entry e = std::move(stack.back());
        stack.pop_back();
        if (!e.closing.empty()) {
            out += e.closing;
            continue;
        }
        const GumboNode* n = e.node;
        switch (n->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA:
                if (e.raw)
                    out += n->v.text.text;
                else
                    append_escaped(out, n->v.text.text, false);
                break;
            case GUMBO_NODE_ELEMENT:
            case GUMBO_NODE_TEMPLATE: {
                std::string name = element_name(n->v.element);
                if (!plain_name(name)) {  // its children stay, the element goes
                    push_children(n, e.raw);
                    break;
                }
                // Text after a plaintext tag never ends; as pre it ends with the part.
                if (name == "plaintext") name = "pre";
                out += '<';
                out += name;
                append_attributes(out, n->v.element.attributes);
                out += '>';
                if (is_void(name)) break;
                stack.push_back({n, "</" + name + ">"});
                // Only HTML's own raw-text elements: in SVG or MathML the
                // parser decoded the text, and "<" written back would be markup.
                push_children(n, n->v.element.tag_namespace == GUMBO_NAMESPACE_HTML && keeps_raw_text(name));
                break;
            }
            default: break;  // comments
        }
    }
}

}  // namespace

std::string closed_fragment(std::string_view html) {
    std::optional<std::string> limited = limit_nesting(html);
    if (limited) html = *limited;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};
    std::string out;
    const GumboNode* root = output->root;
    if (const GumboNode* head = child_element(root, GUMBO_TAG_HEAD)) {
        const GumboVector& children = head->v.element.children;
        for (unsigned k = 0; k < children.length; ++k) {
            const auto* c = static_cast<const GumboNode*>(children.data[k]);
            if (c->type != GUMBO_NODE_ELEMENT || c->v.element.tag != GUMBO_TAG_STYLE) continue;
            out += "<style";
            append_attributes(out, c->v.element.attributes);
            out += '>';
            append_children(out, c, true);
            out += "</style>";
        }
    }
    out += "<div";
    if (const GumboNode* body = child_element(root, GUMBO_TAG_BODY)) {
        append_attributes(out, body->v.element.attributes);
        for (const char* name : {"dir", "lang"})
            if (!attribute(body, name))
                if (const GumboAttribute* a = attribute(root, name)) {
                    out += ' ';
                    out += name;
                    out += "=\"";
                    append_escaped(out, a->value, true);
                    out += '"';
                }
        out += '>';
        append_children(out, body, false);
    } else {
        out += '>';
    }
    out += "</div>";
    gumbo_destroy_output(&options, output);
    return out;
}

std::string html_to_text(std::string_view html) {
    std::optional<std::string> limited = limit_nesting(html);
    if (limited) html = *limited;
    GumboOptions options = kGumboDefaultOptions;
    options.max_errors = 0;  // we never read the error list
    GumboOutput* output = gumbo_parse_with_options(&options, html.data(), html.size());
    if (!output) return {};

    TextSink sink;
    // Walked with an explicit stack: hostile mail nests elements far deeper
    // than a call stack would bear. An entry with `closing` set stands for the
    // end tag of an element whose children are done.
    struct Entry {
        const GumboNode* node;
        bool closing;
    };
    std::vector<Entry> stack{{output->root, false}};
    while (!stack.empty()) {
        Entry e = stack.back();
        stack.pop_back();
        const GumboNode* node = e.node;
        switch (node->type) {
            case GUMBO_NODE_TEXT:
            case GUMBO_NODE_WHITESPACE:
            case GUMBO_NODE_CDATA: sink.text(node->v.text.text); break;
            case GUMBO_NODE_ELEMENT: {
                GumboTag tag = node->v.element.tag;
                if (e.closing) {
                    if (tag == GUMBO_TAG_P)
                        sink.line_break();
                    else if (is_block(tag))
                        sink.end_line();
                    else if (tag == GUMBO_TAG_TD || tag == GUMBO_TAG_TH)
                        sink.gap();
                    break;
                }
                if (is_dropped(tag)) break;
                if (tag == GUMBO_TAG_BR) {
                    sink.line_break();
                    break;
                }
                if (is_block(tag)) sink.end_line();
                stack.push_back({node, true});
                const GumboVector& children = node->v.element.children;
                for (unsigned k = children.length; k-- > 0;)
                    stack.push_back({static_cast<const GumboNode*>(children.data[k]), false});
                break;
            }
            case GUMBO_NODE_DOCUMENT: {
                const GumboVector& children = node->v.document.children;
                for (unsigned k = children.length; k-- > 0;)
                    stack.push_back({static_cast<const GumboNode*>(children.data[k]), false});
                break;
            }
            default: break;  // comments, templates' own node type
        }
    }
    gumbo_destroy_output(&options, output);
    return sink.take();
}

}  // namespace pevo_core::html_text
