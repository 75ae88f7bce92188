// print_document: the message in a print window of its own.
#include <atomic>
#include <memory>

#include "app/commands/handlers.h"
#include "app/compose/compose_windows.h"
#include "app/files/saving.h"
#include "app/print/print.h"

namespace ovelta_lib::commands {

using boost::asio::awaitable;

awaitable<Outcome> print_document(Call call) {
    auto docs = call.managed<state::PrintDocuments>("docs");
    if (!docs) co_return refuse(std::move(docs).error());
    Args args = call.read();
    auto html = args.text("html");
    if (!html) co_return refuse(std::move(html).error());
    auto title = args.text("title");
    if (!title) co_return refuse(std::move(title).error());
    if (html->size() > print::kMaxDocumentBytes)
        co_return Outcome::error(command_error_from_texts("printTooLarge", "The message is too large to print"));

    Shell& shell = *call.app->shell;
    // One print window at a time: the older ones go without a close request.
    for (const auto& label : shell.window_labels())
        if (label.starts_with(print::kLabelPrefix)) (void)shell.destroy_window(label);

    std::string id = print::new_document_id();
    print::store_print_document(**docs, id, std::move(*html));
    std::string page = std::string(print::kPageBase) + id;
    std::string label = std::string(print::kLabelPrefix) + id;
    std::string file_name = saving::subject_file_name(*title, ".pdf");
    auto printed = std::make_shared<std::atomic<bool>>(false);
    std::weak_ptr<App> app = call.app;

    WindowSpec spec;
    spec.label = label;
    spec.page = page;
    spec.title = compose::clean_window_title(*title);
    spec.width = print::kWidth;
    spec.height = print::kHeight;
    spec.min_width = print::kMinWidth;
    spec.min_height = print::kMinHeight;
    spec.isolated = true;
    spec.allow_navigation = [page](const std::string& address) { return print::guard_print_navigation(page, address); };
    spec.on_loaded = [app, printed, label, file_name] { print::on_print_page_load(app, printed, label, file_name); };
    spec.on_event = [app, id](WindowEvent e) { print::on_print_window_event(app, id, e); };
    if (auto built = shell.create_window(std::move(spec)); !built) {
        print::forget_print_document(**docs, id);
        co_return Outcome::error(std::move(built).error());
    }
    co_return Outcome::ok(nullptr);
}

}  // namespace ovelta_lib::commands
