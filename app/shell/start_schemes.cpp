/*
 * Answers page requests by path alone, ignoring the host: embedded files are decompressed on each
 * request, print documents come from the running application's state.
 */
#include "app/print/print.h"
#include "app/shell/assets.h"
#include "app/shell/start_parts.h"
#include "app/state/state.h"

namespace ovelta_lib::start {

// ---- schemes -------------------------------------------------------------------

namespace {

plat::SchemeAnswer not_found() { return {404, "text/plain; charset=utf-8", "Not found", {}}; }

}  // namespace

plat::SchemeAnswer serve_asset(const std::string&, const std::string& path) {
    const assets::Asset* asset = assets::find(path);
    if (!asset) return not_found();
    auto bytes = assets::decompress(*asset);
    if (!bytes) {
        logger()->error("the embedded file {} does not decompress", path);
        return {500, "text/plain; charset=utf-8", "Broken file", {}};
    }
    plat::SchemeAnswer answer{200, std::string(asset->media_type), std::move(*bytes), {}};
    if (assets::is_html(*asset)) answer.headers.emplace_back("Content-Security-Policy", assets::page_policy(path));
    return answer;
}

plat::SchemeAnswer serve_print_document(const std::string&, const std::string& path) {
    // Keeps the store alive during the call below, which gets a bare pointer; null while no
    // application is running.
    std::shared_ptr<state::PrintDocuments> docs;
    if (g_running && g_running->app) docs = g_running->app->states.try_get<state::PrintDocuments>();
    auto response = print::print_response(path, docs.get());
    // Braces evaluate left to right, so the first header's value is copied as the media type
    // before the headers are moved out. The header list must not be empty.
    plat::SchemeAnswer answer{response.status, response.headers.front().second, std::move(response.body),
                              std::move(response.headers)};
    return answer;
}

}  // namespace ovelta_lib::start
