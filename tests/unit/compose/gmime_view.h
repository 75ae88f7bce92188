// Reads a built message back with GMime, so that tests check the structure a
// real MIME parser sees rather than the bytes the builder happened to choose.
#pragma once

#include <gmime/gmime.h>

#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace compose_test {

inline void gmime_init_once() {
    static bool done = [] {
        g_mime_init();
        return true;
    }();
    (void)done;
}

struct Parsed {
    GMimeMessage* message = nullptr;
    explicit Parsed(std::string_view raw) {
        gmime_init_once();
        GMimeStream* stream = g_mime_stream_mem_new_with_buffer(raw.data(), raw.size());
        GMimeParser* parser = g_mime_parser_new_with_stream(stream);
        message = g_mime_parser_construct_message(parser, nullptr);
        g_object_unref(parser);
        g_object_unref(stream);
    }
    ~Parsed() {
        if (message) g_object_unref(message);
    }
    Parsed(const Parsed&) = delete;
    Parsed& operator=(const Parsed&) = delete;

    GMimeObject* top() const { return g_mime_message_get_mime_part(message); }
};

inline std::string mime_type(GMimeObject* obj) {
    char* t = g_mime_content_type_get_mime_type(g_mime_object_get_content_type(obj));
    std::string out = t ? t : "";
    g_free(t);
    return out;
}

// "multipart/mixed[multipart/alternative[text/plain,text/html],application/pdf]"
inline std::string structure(GMimeObject* obj) {
    std::string out = mime_type(obj);
    if (GMIME_IS_MULTIPART(obj)) {
        auto* mp = GMIME_MULTIPART(obj);
        out += '[';
        for (int i = 0; i < g_mime_multipart_get_count(mp); ++i) {
            if (i) out += ',';
            out += structure(g_mime_multipart_get_part(mp, i));
        }
        out += ']';
    }
    return out;
}

inline GMimeObject* child(GMimeObject* obj, int i) {
    return g_mime_multipart_get_part(GMIME_MULTIPART(obj), i);
}

// The decoded content of a leaf part.
inline std::string content(GMimeObject* obj) {
    GMimeDataWrapper* w = g_mime_part_get_content(GMIME_PART(obj));
    if (!w) return {};
    GMimeStream* mem = g_mime_stream_mem_new();
    g_mime_data_wrapper_write_to_stream(w, mem);
    GByteArray* bytes = g_mime_stream_mem_get_byte_array(GMIME_STREAM_MEM(mem));
    std::string out(reinterpret_cast<const char*>(bytes->data), bytes->len);
    g_object_unref(mem);
    return out;
}

inline std::string param(GMimeObject* obj, const char* name) {
    const char* v = g_mime_content_type_get_parameter(g_mime_object_get_content_type(obj), name);
    return v ? v : "";
}

inline std::string filename(GMimeObject* obj) {
    const char* v = g_mime_part_get_filename(GMIME_PART(obj));
    return v ? v : "";
}

inline std::string content_id(GMimeObject* obj) {
    const char* v = g_mime_object_get_content_id(obj);
    return v ? v : "";
}

inline std::string header(GMimeObject* obj, const char* name) {
    const char* v = g_mime_object_get_header(obj, name);
    return v ? v : "";
}

inline std::string subject(const Parsed& p) {
    const char* v = g_mime_message_get_subject(p.message);
    return v ? v : "";
}

// Names of the top-level header fields of a raw message, in order.
inline std::vector<std::string> header_names(std::string_view raw) {
    std::vector<std::string> names;
    size_t end = raw.find("\r\n\r\n");
    std::string_view block = raw.substr(0, end);
    size_t pos = 0;
    while (pos < block.size()) {
        size_t eol = block.find("\r\n", pos);
        std::string_view line = block.substr(pos, eol == block.npos ? block.npos : eol - pos);
        if (!line.empty() && line[0] != ' ' && line[0] != '\t') names.emplace_back(line.substr(0, line.find(':')));
        if (eol == block.npos) break;
        pos = eol + 2;
    }
    return names;
}

// The unfolded value of the first top-level field of that name, as written.
inline std::string raw_header(std::string_view raw, std::string_view name) {
    std::string_view block = raw.substr(0, raw.find("\r\n\r\n") + 2);
    size_t pos = 0;
    while (pos < block.size()) {
        size_t eol = block.find("\r\n", pos);
        std::string_view line = block.substr(pos, eol - pos);
        if (line.size() > name.size() && line.substr(0, name.size()) == name && line[name.size()] == ':') {
            std::string value(line.substr(name.size() + 1));
            size_t next = eol + 2;
            while (next < block.size() && (block[next] == ' ' || block[next] == '\t')) {
                size_t e = block.find("\r\n", next);
                value += block.substr(next, e - next);
                next = e + 2;
            }
            size_t first = value.find_first_not_of(' ');
            return first == std::string::npos ? "" : value.substr(first);
        }
        pos = eol + 2;
    }
    return "<absent>";
}

}  // namespace compose_test
