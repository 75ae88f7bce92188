/*
 * Fills the context record from built-in constants and draws the window icon pixel by pixel, on a
 * thread made with a stack size of its own. create_generated_context starts that thread and waits
 * for it, so its caller sees a plain blocking call. A malformed version is thrown as an exception,
 * which build_context turns into a failure value before it can leave the thread.
 */
#include <pthread.h>

#include <cstdlib>
#include <stdexcept>

#include "app/shell/product.h"
#include "app/shell/start.h"

namespace ovelta_lib::start {

// ---- the application context -------------------------------------------------

namespace {

ProductVersion parse_version(std::string_view text) {
    ProductVersion v;
    unsigned* parts[] = {&v.major, &v.minor, &v.patch};
    size_t part = 0;
    bool digit_seen = false;
    for (char c : text) {
        if (c == '.' && digit_seen && part < 2) {
            ++part;
            digit_seen = false;
        } else if (c >= '0' && c <= '9') {
            *parts[part] = *parts[part] * 10 + static_cast<unsigned>(c - '0');
            digit_seen = true;
        } else {
            throw std::invalid_argument("the version " + std::string(text) + " is not major.minor.patch");
        }
    }
    // Catches text that stops early: "0.1" never reaches the third part, and "1.2." reaches it
    // without a digit.
    if (part != 2 || !digit_seen) throw std::invalid_argument("the version " + std::string(text) + " is incomplete");
    return v;
}

// A closed envelope, white on the brand blue, with rounded corners.
std::array<unsigned char, kIconSide * kIconSide * 4> draw_icon() {
    std::array<unsigned char, kIconSide * kIconSide * 4> px{};
    const int n = kIconSide;
    for (int y = 0; y < n; ++y) {
        for (int x = 0; x < n; ++x) {
            // Rows follow each other with four bytes a pixel, red, green, blue, alpha: x = 1, y =
            // 1 starts at byte 132.
            unsigned char* p = &px[static_cast<size_t>((y * n + x) * 4)];
            // The distance past the centre of the nearest corner circle of radius 4, zero from 4
            // to 27. Pixel (0,0) gives 16 + 16 = 32 and stays transparent; (0,4) gives 16 + 0 and
            // is painted.
            int cx = x < 4 ? 4 - x : (x > n - 5 ? x - (n - 5) : 0);
            int cy = y < 4 ? 4 - y : (y > n - 5 ? y - (n - 5) : 0);
            if (cx * cx + cy * cy > 16) continue;  // outside the rounded square
            p[0] = 0x0F, p[1] = 0x6C, p[2] = 0xBD, p[3] = 0xFF;
            bool inside = x >= 6 && x <= n - 7 && y >= 9 && y <= n - 10;
            bool edge = inside && (x == 6 || x == n - 7 || y == 9 || y == n - 10);
            // The flap: two lines from the top corners to the middle.
            int mid = n / 2;
            // The slope is 10 columns per 7 rows in whole numbers. From row 9 to row 16 the left
            // line goes from column 6 to 16 and the right one from 25 to 15, so they have just
            // crossed; both run on to row 18.
            bool flap = inside && y <= mid + 2 && (std::abs((x - 6) - (y - 9) * 10 / 7) <= 0 ||
                                                  std::abs((n - 7 - x) - (y - 9) * 10 / 7) <= 0);
            if (edge || flap) p[0] = p[1] = p[2] = 0xFF;
        }
    }
    return px;
}

}  // namespace

ApplicationContext generated_context() {
    ApplicationContext context;
    auto& config = context.configuration;
    config.product_name = std::string(product::kProductName);
    config.version = std::string(product::kVersion);
    config.identifier = std::string(product::kBundleIdentifier);
    config.windows.push_back(WindowSettings{
        .label = "main",
        .page = "index.html",
        .title = "Ostrel Mail",
        .width = 1440,
        .height = 900,
        .min_width = 1000,
        .min_height = 640,
        .opened_at_start = true,
    });
    config.content_security_policy = std::string(assets::kContentSecurityPolicy);
    // A span: the context points at the asset table without owning it, so the table has to outlive
    // the context.
    context.assets = assets::table();
    context.window_icon = draw_icon();
    context.product.name = std::string(product::kProductName);
    context.product.version = parse_version(product::kVersion);
    context.product.description = "Ostrel Mail — desktop mail client";
    return context;
}

namespace {

struct ContextThread {
    ContextOutcome outcome;
};

void* build_context(void* data) {
    auto* t = static_cast<ContextThread*>(data);
    try {
        t->outcome.context = generated_context();
    } catch (...) {
        // An exception that left a thread's start function would end the process, so it stops here
        // as a value.
        t->outcome.failure = ContextFailure::Failed;
    }
    return nullptr;
}

}  // namespace

ContextOutcome create_generated_context() {
    ContextThread t;
    pthread_attr_t attr;
    pthread_t thread;
    if (pthread_attr_init(&attr) != 0) return {std::nullopt, ContextFailure::NoThread};
    // If the stack size is refused, no thread is created; both cases count as NoThread.
    bool started = pthread_attr_setstacksize(&attr, kContextThreadStack) == 0 &&
                   pthread_create(&thread, &attr, build_context, &t) == 0;
    pthread_attr_destroy(&attr);
    if (!started) return {std::nullopt, ContextFailure::NoThread};
    // `t` lives on this stack and the thread writes into it, so the join must come before the
    // outcome is read or this function returns.
    pthread_join(thread, nullptr);
    return std::move(t.outcome);
}

}  // namespace ovelta_lib::start
