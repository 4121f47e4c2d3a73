// Grammar of the desktop and system command words (window, ocr, ui, mouse,
// process, sys, app, wait, view), run through the real pipeline: global options
// moved to the front, parse, extraction into the command value.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "cli/extract.h"
#include "grammar_util.h"

namespace tovak::cli {
namespace {

using test::joined;
using test::parse_line;
using Words = std::vector<std::string>;
using Strings = std::vector<std::string>;

// The variant `V` of group `Group` that the line parses into, or a test failure.
template <class Group, class V>
std::optional<V> parse_as(const Words& words) {
    auto o = parse_line(words);
    if (!o.cli) {
        ADD_FAILURE() << "'" << joined(words) << "' was refused:\n" << (o.error ? o.error->rendered : "");
        return std::nullopt;
    }
    if (!o.cli->command || !std::holds_alternative<Group>(*o.cli->command)) {
        ADD_FAILURE() << "'" << joined(words) << "' parsed into another command word";
        return std::nullopt;
    }
    const auto& group = std::get<Group>(*o.cli->command);
    if (const V* v = std::get_if<V>(&group.value)) return *v;
    ADD_FAILURE() << "'" << joined(words) << "' parsed into another subcommand";
    return std::nullopt;
}

// A line the parser must refuse as an argument error (exit code 2) whose text holds `message`.
struct Refused {
    Words words;
    std::string message;
};

void expect_refused(const std::vector<Refused>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(joined(c.words));
        auto o = parse_line(c.words);
        ASSERT_TRUE(o.error.has_value()) << "accepted";
        EXPECT_FALSE(o.error->is_help_or_version());
        EXPECT_EQ(o.error->exit_code(), 2);
        EXPECT_NE(o.error->rendered.find(c.message), std::string::npos) << o.error->rendered;
    }
}

const char* kI32Range = "is not in -2147483648..=2147483647";
const char* kU32Range = "is not in 0..=4294967295";
const char* kTooLarge = "number too large to fit in target type";
const char* kInvalidDigit = "invalid digit found in string";

// ---------------------------------------------------------------- window

TEST(WindowGrammar, TargetAndFilterOptions) {
    using W = WindowCommand;
    auto plain = parse_as<W, W::Focus>({"window", "focus", "Setup"});
    ASSERT_TRUE(plain);
    EXPECT_EQ(plain->target, "Setup");
    EXPECT_FALSE(plain->filter.hwnd || plain->filter.title || plain->filter.process || plain->filter.pid);

    auto alias = parse_as<W, W::Focus>({"win", "focus", "Setup"});
    ASSERT_TRUE(alias);
    EXPECT_EQ(alias->target, plain->target);
    EXPECT_FALSE(alias->filter.hwnd || alias->filter.title || alias->filter.process || alias->filter.pid);

    auto bare = parse_as<W, W::Focus>({"window", "focus"});
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->target);

    auto all = parse_as<W, W::Focus>(
        {"window", "focus", "--pid", "42", "--process", "notepad", "--title", "Setup", "--hwnd", "6699"});
    ASSERT_TRUE(all);
    EXPECT_FALSE(all->target);
    EXPECT_EQ(all->filter.hwnd, 6699u);
    EXPECT_EQ(all->filter.title, "Setup");
    EXPECT_EQ(all->filter.process, "notepad");
    EXPECT_EQ(all->filter.pid, 42u);

    auto plus = parse_as<W, W::Minimize>({"window", "minimize", "--hwnd", "+6699"});
    ASSERT_TRUE(plus);
    EXPECT_EQ(plus->filter.hwnd, 6699u);
    auto max_hwnd = parse_as<W, W::Maximize>({"window", "maximize", "--hwnd", "18446744073709551615"});
    ASSERT_TRUE(max_hwnd);
    EXPECT_EQ(max_hwnd->filter.hwnd, 18446744073709551615ull);
    auto max_pid = parse_as<W, W::Close>({"window", "close", "--pid=4294967295"});
    ASSERT_TRUE(max_pid);
    EXPECT_EQ(max_pid->filter.pid, 4294967295u);

    auto dashed = parse_as<W, W::Show>({"window", "show", "--", "-notes"});
    ASSERT_TRUE(dashed);
    EXPECT_EQ(dashed->target, "-notes");

    // Every one of the ten subcommands carries the filter, after its own arguments.
    EXPECT_TRUE((parse_as<W, W::Restore>({"window", "restore", "X", "--title", "T"})));
    EXPECT_TRUE((parse_as<W, W::Hide>({"window", "hide", "X", "--pid", "1"})));
    auto dismiss = parse_as<W, W::Dismiss>({"window", "dismiss", "--process", "p"});
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->filter.process, "p");
}

TEST(WindowGrammar, OwnArgumentsAndDefaults) {
    using W = WindowCommand;
    auto list = parse_as<W, W::List>({"window", "list"});
    ASSERT_TRUE(list);
    EXPECT_FALSE(list->all);
    EXPECT_FALSE(list->title || list->process || list->pid || list->class_name);
    list = parse_as<W, W::List>({"window", "list", "-a", "--class-name", "notepad", "--pid", "42"});
    ASSERT_TRUE(list);
    EXPECT_TRUE(list->all);
    EXPECT_EQ(list->class_name, "notepad");
    EXPECT_EQ(list->pid, 42u);

    EXPECT_TRUE((parse_as<W, W::Active>({"window", "active"})));

    auto top = parse_as<W, W::Topmost>({"window", "topmost", "Setup"});
    ASSERT_TRUE(top);
    EXPECT_FALSE(top->off);
    top = parse_as<W, W::Topmost>({"window", "topmost", "Setup", "--off"});
    ASSERT_TRUE(top);
    EXPECT_TRUE(top->off);

    auto move = parse_as<W, W::Move>({"window", "move", "Setup", "--x", "100", "--width", "800"});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->x, 100);
    EXPECT_EQ(move->width, 800);
    EXPECT_FALSE(move->y);  // absent, not 0
    EXPECT_FALSE(move->height);
    move = parse_as<W, W::Move>({"window", "move", "--x=-1920", "--y", "0"});
    ASSERT_TRUE(move);
    EXPECT_FALSE(move->target);
    EXPECT_EQ(move->x, -1920);
    EXPECT_EQ(move->y, 0);

    auto close = parse_as<W, W::Close>({"window", "close", "Setup", "--force"});
    ASSERT_TRUE(close);
    EXPECT_TRUE(close->force);

    auto dismiss = parse_as<W, W::Dismiss>({"window", "dismiss"});
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->max_escapes, 3u);
    EXPECT_EQ(dismiss->delay_ms, 150u);
    dismiss = parse_as<W, W::Dismiss>({"window", "dismiss", "Setup", "--max-escapes", "0", "--delay-ms", "0"});
    ASSERT_TRUE(dismiss);
    EXPECT_EQ(dismiss->max_escapes, 0u);
    EXPECT_EQ(dismiss->delay_ms, 0u);
}

TEST(WindowGrammar, RefusedLines) {
    expect_refused({
        {{"window", "move", "--x", "-1920"}, "a value is required for '--x <X>' but none was supplied"},
        {{"window", "move", "--x", "2147483648"}, kI32Range},
        {{"window", "move", "--x", "1.5"}, kInvalidDigit},
        {{"window", "list", "--hwnd", "1"}, "unexpected argument '--hwnd' found"},
        {{"window", "minimize", "--hwnd", "0x1A2B"}, kInvalidDigit},
        {{"window", "minimize", "--hwnd=-1"}, kInvalidDigit},
        {{"window", "minimize", "--hwnd", "18446744073709551616"}, kTooLarge},
        {{"window", "minimize", "--hwnd"}, "a value is required for '--hwnd <HWND>'"},
        {{"window", "close", "--pid", "4294967296"}, kU32Range},
        {{"window", "close", "--pid=-1"}, kU32Range},
        {{"window", "close", "--pid", "-5"}, "a value is required for '--pid <PID>'"},
        {{"window", "focus", "--title", "Setup", "--title", "Other"}, "cannot be used multiple times"},
        {{"window", "close", "Setup", "--force", "--force"}, "cannot be used multiple times"},
        {{"window", "dismiss", "--max-escapes=-1"}, kU32Range},
        {{"window", "dismiss", "--delay-ms=-1"}, kInvalidDigit},
        {{"window", "focus", "Setup", "Other"}, "unexpected argument 'Other' found"},
        {{"window", "focus", "-notes"}, "unexpected argument '-n' found"},
        {{"window", "active", "Setup"}, "unexpected argument 'Setup' found"},
        {{"window", "active", "--title", "Setup"}, "unexpected argument '--title' found"},
        {{"window", "bogus"}, "unrecognized subcommand 'bogus'"},
        {{"window"}, "Usage: tovak window"},
    });
}

// ---------------------------------------------------------------- ocr

TEST(OcrGrammar, ReadAndFind) {
    using O = OcrCommand;
    auto read = parse_as<O, O::Read>({"ocr", "read"});
    ASSERT_TRUE(read);
    EXPECT_FALSE(read->image || read->monitor || read->window || read->hwnd || read->title || read->region ||
                 read->lang);
    EXPECT_FALSE(read->focus || read->dark || read->no_cache);

    read = parse_as<O, O::Read>({"ocr", "read", "-m", "1", "--dark", "--no-cache"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->monitor, 1u);
    EXPECT_TRUE(read->dark && read->no_cache);
    EXPECT_FALSE(read->focus);

    read = parse_as<O, O::Read>({"ocr", "read", "--image", "page.png", "--lang", "de"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->image, "page.png");
    EXPECT_EQ(read->lang, "de");

    read = parse_as<O, O::Read>({"ocr", "read", "-r", "0,0,800,600", "-w", "Setup", "--focus"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->region, "0,0,800,600");
    EXPECT_EQ(read->window, "Setup");
    EXPECT_TRUE(read->focus);

    read = parse_as<O, O::Read>({"ocr", "read", "--monitor", "+2", "--window", "0x10"});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->monitor, 2u);
    EXPECT_EQ(read->window, "0x10");

    auto find = parse_as<O, O::Find>({"ocr", "find", "Save"});
    ASSERT_TRUE(find);
    EXPECT_EQ(find->query, "Save");
    EXPECT_EQ(find->index, 0u);
    EXPECT_FALSE(find->click || find->double_click || find->right || find->dark || find->escape_on_miss ||
                 find->no_cache);
    EXPECT_FALSE(find->window || find->hwnd || find->title || find->region || find->lang);

    find = parse_as<O, O::Find>({"ocr", "find", "Save", "--click", "--index", "2", "-w", "Setup"});
    ASSERT_TRUE(find);
    EXPECT_TRUE(find->click);
    EXPECT_EQ(find->index, 2u);
    EXPECT_EQ(find->window, "Setup");

    find = parse_as<O, O::Find>({"ocr", "find", "Save", "--double", "--escape-on-miss"});
    ASSERT_TRUE(find);
    EXPECT_TRUE(find->double_click && find->escape_on_miss);
    EXPECT_FALSE(find->click);

    find = parse_as<O, O::Find>({"ocr", "find", "Save", "--index", "18446744073709551615"});
    ASSERT_TRUE(find);
    EXPECT_EQ(find->index, 18446744073709551615ull);

    find = parse_as<O, O::Find>({"ocr", "find", "--", "-x"});
    ASSERT_TRUE(find);
    EXPECT_EQ(find->query, "-x");
}

TEST(OcrGrammar, RefusedLines) {
    expect_refused({
        {{"ocr", "find", "Save", "--index", "18446744073709551616"},
         "invalid value '18446744073709551616' for '--index <INDEX>': number too large to fit in target type"},
        {{"ocr", "find", "Save", "--index", "-1"}, "a value is required for '--index <INDEX>'"},
        {{"ocr", "read", "--monitor", "-1"}, "a value is required for '--monitor <MONITOR>'"},
        {{"ocr", "read", "--monitor", "abc"}, kInvalidDigit},
        {{"ocr", "read", "--hwnd", "0x10"}, kInvalidDigit},
        {{"ocr", "read", "Save"}, "unexpected argument 'Save' found"},
        {{"ocr", "find"}, "<QUERY>"},
        {{"ocr", "find", "Save", "--image", "page.png"}, "unexpected argument '--image' found"},
        {{"ocr", "find", "Save", "-m", "1"}, "unexpected argument '-m' found"},
        {{"ocr", "find", "Save", "--focus"}, "unexpected argument '--focus' found"},
        {{"ocr", "find", "-x"}, "unexpected argument '-x' found"},
        {{"ocr", "read", "--dark=yes"}, "unexpected value 'yes' for '--dark'"},
    });
}

// ---------------------------------------------------------------- ui

TEST(UiGrammar, TreeFindInspect) {
    using U = UiCommand;
    auto tree = parse_as<U, U::Tree>({"ui", "tree"});
    ASSERT_TRUE(tree);
    EXPECT_FALSE(tree->window || tree->hwnd || tree->title || tree->process || tree->pid);
    EXPECT_EQ(tree->depth, 10u);
    EXPECT_EQ(tree->max, 300u);
    EXPECT_FALSE(tree->interactive || tree->include_offscreen);

    tree = parse_as<U, U::Tree>({"ui", "tree", "-w", "Setup", "-d", "4", "-i", "--max", "50", "--pid", "4294967295"});
    ASSERT_TRUE(tree);
    EXPECT_EQ(tree->window, "Setup");
    EXPECT_EQ(tree->depth, 4u);
    EXPECT_TRUE(tree->interactive);
    EXPECT_EQ(tree->max, 50u);
    EXPECT_EQ(tree->pid, 4294967295u);

    auto find = parse_as<U, U::Find>({"ui", "find"});
    ASSERT_TRUE(find);
    EXPECT_FALSE(find->name || find->control_type || find->auto_id || find->class_name);
    EXPECT_FALSE(find->enabled);
    EXPECT_EQ(find->depth, 10u);
    find = parse_as<U, U::Find>({"ui", "find", "--type", "Button", "--enabled", "-d", "2"});
    ASSERT_TRUE(find);
    EXPECT_EQ(find->control_type, "Button");
    EXPECT_TRUE(find->enabled);
    EXPECT_EQ(find->depth, 2u);

    auto inspect = parse_as<U, U::Inspect>({"ui", "inspect", "100", "200"});
    ASSERT_TRUE(inspect);
    EXPECT_EQ(inspect->x, 100);
    EXPECT_EQ(inspect->y, 200);
    inspect = parse_as<U, U::Inspect>({"ui", "inspect", "--", "-2147483648", "20"});
    ASSERT_TRUE(inspect);
    EXPECT_EQ(inspect->x, -2147483647 - 1);
    EXPECT_EQ(inspect->y, 20);
}

TEST(UiGrammar, ClickAndType) {
    using U = UiCommand;
    auto click = parse_as<U, U::Click>({"ui", "click"});
    ASSERT_TRUE(click);
    EXPECT_FALSE(click->target || click->name || click->control_type || click->auto_id || click->class_name);
    EXPECT_FALSE(click->window || click->hwnd || click->title);
    EXPECT_EQ(click->index, 0u);
    EXPECT_EQ(click->method, "auto");
    EXPECT_EQ(click->button, "left");
    EXPECT_FALSE(click->double_click);

    // Options before or after the positional give the same value.
    for (const Words& words : {Words{"ui", "click", "OK", "--type", "Button", "--index", "1", "-w", "Setup"},
                               Words{"ui", "click", "--type", "Button", "--index", "1", "-w", "Setup", "OK"}}) {
        click = parse_as<U, U::Click>(words);
        ASSERT_TRUE(click);
        EXPECT_EQ(click->target, "OK");
        EXPECT_EQ(click->control_type, "Button");
        EXPECT_EQ(click->index, 1u);
        EXPECT_EQ(click->window, "Setup");
    }
    click = parse_as<U, U::Click>({"ui", "click", "@e5", "--double", "--button", "right", "--method", "invoke"});
    ASSERT_TRUE(click);
    EXPECT_TRUE(click->double_click);
    EXPECT_EQ(click->button, "right");
    EXPECT_EQ(click->method, "invoke");
    click = parse_as<U, U::Click>({"ui", "click", "--double", "true"});  // a flag takes no value
    ASSERT_TRUE(click);
    EXPECT_TRUE(click->double_click);
    EXPECT_EQ(click->target, "true");

    auto type = parse_as<U, U::Type>({"ui", "type", "hello"});
    ASSERT_TRUE(type);
    EXPECT_EQ(type->target_or_text, "hello");
    EXPECT_FALSE(type->text_arg);
    EXPECT_EQ(type->index, 0u);
    EXPECT_EQ(type->method, "auto");
    EXPECT_FALSE(type->enter);
    type = parse_as<U, U::Type>({"ui", "type", "@e6", "D:\\Apps\\MyApp", "--enter"});
    ASSERT_TRUE(type);
    EXPECT_EQ(type->target_or_text, "@e6");
    EXPECT_EQ(type->text_arg, "D:\\Apps\\MyApp");
    EXPECT_TRUE(type->enter);
    type = parse_as<U, U::Type>({"ui", "type", "@e6", "--", "-5"});
    ASSERT_TRUE(type);
    EXPECT_EQ(type->text_arg, "-5");
    type = parse_as<U, U::Type>({"ui", "type", "-w", "Setup", "--name", "Text", "hello", "--method", "type"});
    ASSERT_TRUE(type);
    EXPECT_EQ(type->window, "Setup");
    EXPECT_EQ(type->name, "Text");
    EXPECT_EQ(type->target_or_text, "hello");
    EXPECT_EQ(type->method, "type");
}

TEST(UiGrammar, ToggleSelectScroll) {
    using U = UiCommand;
    auto toggle = parse_as<U, U::Toggle>({"ui", "toggle"});
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->state, "toggle");
    EXPECT_EQ(toggle->index, 0u);
    EXPECT_FALSE(toggle->target || toggle->name || toggle->control_type || toggle->auto_id || toggle->window);
    toggle = parse_as<U, U::Toggle>({"ui", "toggle", "--name", "Wrap", "--state", "OFF", "-w", "Notepad"});
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->state, "OFF");  // kept as typed
    EXPECT_EQ(toggle->name, "Wrap");
    toggle = parse_as<U, U::Toggle>({"ui", "toggle", "--type", "CheckBox", "--auto-id", "chkWrap", "--index", "+2"});
    ASSERT_TRUE(toggle);
    EXPECT_EQ(toggle->control_type, "CheckBox");
    EXPECT_EQ(toggle->auto_id, "chkWrap");
    EXPECT_EQ(toggle->index, 2u);

    auto select = parse_as<U, U::Select>({"ui", "select"});
    ASSERT_TRUE(select);
    EXPECT_FALSE(select->target || select->item || select->name || select->auto_id || select->window ||
                 select->hwnd || select->title);
    select = parse_as<U, U::Select>({"ui", "select", "@e2", "--item", "12"});
    ASSERT_TRUE(select);
    EXPECT_EQ(select->target, "@e2");
    EXPECT_EQ(select->item, "12");

    auto scroll = parse_as<U, U::Scroll>({"ui", "scroll", "down", "5"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->direction, "down");
    EXPECT_EQ(scroll->target, "5");  // the count is only ever `--clicks`
    EXPECT_EQ(scroll->clicks, 3);
    scroll = parse_as<U, U::Scroll>({"ui", "scroll", "Up", "@e7", "--clicks", "10", "--hwnd", "655"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->direction, "Up");
    EXPECT_EQ(scroll->target, "@e7");
    EXPECT_EQ(scroll->clicks, 10);
    EXPECT_EQ(scroll->hwnd, 655u);
    scroll = parse_as<U, U::Scroll>({"ui", "scroll", "up", "--clicks=-2"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->clicks, -2);
}

TEST(UiGrammar, RefusedLines) {
    expect_refused({
        {{"ui", "find", "--control-type", "Button"}, "unexpected argument '--control-type' found"},
        {{"ui", "toggle", "--control-type", "CheckBox"}, "unexpected argument '--control-type' found"},
        {{"ui", "find", "Setup"}, "unexpected argument 'Setup' found"},
        {{"ui", "find", "--process", "notepad"}, "unexpected argument '--process' found"},
        {{"ui", "tree", "--depth", "-1"}, "a value is required for '--depth <DEPTH>'"},
        {{"ui", "tree", "--depth", "abc"}, kInvalidDigit},
        {{"ui", "tree", "--hwnd", "0x10"}, kInvalidDigit},
        {{"ui", "tree", "--pid", "4294967296"}, kU32Range},
        {{"ui", "inspect", "100"}, "<Y>"},
        {{"ui", "inspect", "-50", "20"}, "unexpected argument '-5' found"},
        {{"ui", "inspect", "2147483648", "0"}, kI32Range},
        {{"ui", "click", "@e1", "@e2"}, "unexpected argument '@e2' found"},
        {{"ui", "click", "--index", "0x2"}, kInvalidDigit},
        {{"ui", "click", "--index", "18446744073709551616"}, kTooLarge},
        {{"ui", "click", "--double=true"}, "unexpected value 'true' for '--double'"},
        {{"ui", "type"}, "<TARGET_OR_TEXT>"},
        {{"ui", "type", "@e6", "a", "b"}, "unexpected argument 'b' found"},
        {{"ui", "type", "@e6", "-5"}, "unexpected argument '-5' found"},
        {{"ui", "type", "hello", "--class-name", "Edit"}, "unexpected argument '--class-name' found"},
        {{"ui", "type", "hello", "--button", "left"}, "unexpected argument '--button' found"},
        {{"ui", "type", "hello", "--double"}, "unexpected argument '--double' found"},
        {{"ui", "toggle", "one", "two"}, "unexpected argument 'two' found"},
        {{"ui", "toggle", "--index=-1"}, kInvalidDigit},
        {{"ui", "select", "--type", "ComboBox"}, "unexpected argument '--type' found"},
        {{"ui", "select", "--index", "1"}, "unexpected argument '--index' found"},
        {{"ui", "scroll"}, "<DIRECTION>"},
        {{"ui", "scroll", "up", "--clicks", "-2"}, "a value is required for '--clicks <CLICKS>'"},
        {{"ui", "scroll", "up", "--clicks", "2147483648"}, kI32Range},
        {{"ui", "scroll", "up", "--auto-id", "list1"}, "unexpected argument '--auto-id' found"},
        {{"ui", "scroll", "up", "a", "b"}, "unexpected argument 'b' found"},
    });
}

// ---------------------------------------------------------------- mouse

TEST(MouseGrammar, PositionMoveAndClicks) {
    using M = MouseCommand;
    EXPECT_TRUE((parse_as<M, M::Pos>({"mouse", "pos"})));

    auto move = parse_as<M, M::Move>({"mouse", "move", "100", "200"});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->x, 100);
    EXPECT_EQ(move->y, 200);
    EXPECT_EQ(move->duration_ms, 0u);
    EXPECT_FALSE(move->relative);
    move = parse_as<M, M::Move>({"mouse", "move", "--duration-ms=300", "100", "200", "-r"});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->duration_ms, 300u);
    EXPECT_TRUE(move->relative);
    move = parse_as<M, M::Move>({"mouse", "move", "-r", "--", "-40", "0"});
    ASSERT_TRUE(move);
    EXPECT_EQ(move->x, -40);
    EXPECT_EQ(move->y, 0);
    EXPECT_TRUE(move->relative);

    auto click = parse_as<M, M::Click>({"mouse", "click", "@e3"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x_or_ref, "@e3");
    EXPECT_FALSE(click->y);
    EXPECT_EQ(click->button, "left");
    EXPECT_EQ(click->count, 1u);
    EXPECT_TRUE(click->modifiers.empty());
    EXPECT_EQ(click->duration_ms, 0u);

    click = parse_as<M, M::Click>({"mouse", "click", "100", "200"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x_or_ref, "100");
    EXPECT_EQ(click->y, 200);
    click = parse_as<M, M::Click>({"mouse", "click", "100,200"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x_or_ref, "100,200");
    EXPECT_FALSE(click->y);

    click = parse_as<M, M::Click>({"mouse", "click", "10", "20", "--mod", "ctrl", "--mod", "shift", "--button", "right",
                                   "--count", "2", "--duration-ms", "250"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->modifiers, (Strings{"ctrl", "shift"}));
    EXPECT_EQ(click->button, "right");
    EXPECT_EQ(click->count, 2u);
    EXPECT_EQ(click->duration_ms, 250u);
    click = parse_as<M, M::Click>({"mouse", "click", "--mod", "shift", "10", "--mod=ctrl,alt", "20"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->modifiers, (Strings{"shift", "ctrl,alt"}));  // order kept, never split
    click = parse_as<M, M::Click>({"mouse", "click", "--", "-5,10"});
    ASSERT_TRUE(click);
    EXPECT_EQ(click->x_or_ref, "-5,10");

    auto right = parse_as<M, M::RightClick>({"mouse", "right-click", "@t2"});
    ASSERT_TRUE(right);
    EXPECT_EQ(right->x_or_ref, "@t2");
    EXPECT_FALSE(right->y);
    auto dbl = parse_as<M, M::DoubleClick>({"mouse", "double-click", "300", "400"});
    ASSERT_TRUE(dbl);
    EXPECT_EQ(dbl->x_or_ref, "300");
    EXPECT_EQ(dbl->y, 400);
    EXPECT_TRUE((parse_as<M, M::MiddleClick>({"mouse", "middle-click", "1", "2"})));
}

TEST(MouseGrammar, ButtonsDragScroll) {
    using M = MouseCommand;
    auto down = parse_as<M, M::Down>({"mouse", "down"});
    ASSERT_TRUE(down);
    EXPECT_EQ(down->button, "left");
    EXPECT_FALSE(down->x || down->y);
    down = parse_as<M, M::Down>({"mouse", "down", "--x", "100", "--button", "Middle"});
    ASSERT_TRUE(down);
    EXPECT_EQ(down->x, 100);
    EXPECT_FALSE(down->y);
    EXPECT_EQ(down->button, "Middle");
    auto up = parse_as<M, M::Up>({"mouse", "up", "--button", "right", "--x", "10", "--y", "20"});
    ASSERT_TRUE(up);
    EXPECT_EQ(up->button, "right");
    EXPECT_EQ(up->x, 10);
    EXPECT_EQ(up->y, 20);

    auto drag = parse_as<M, M::Drag>({"mouse", "drag", "10", "20", "300", "400"});
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->x1, 10);
    EXPECT_EQ(drag->y1, 20);
    EXPECT_EQ(drag->x2, 300);
    EXPECT_EQ(drag->y2, 400);
    EXPECT_EQ(drag->button, "left");
    EXPECT_EQ(drag->duration_ms, 200u);
    drag = parse_as<M, M::Drag>({"mouse", "drag", "--button", "right", "--duration-ms", "0", "--", "-50", "20", "300", "400"});
    ASSERT_TRUE(drag);
    EXPECT_EQ(drag->x1, -50);
    EXPECT_EQ(drag->button, "right");
    EXPECT_EQ(drag->duration_ms, 0u);

    auto scroll = parse_as<M, M::Scroll>({"mouse", "scroll", "3"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->clicks, 3);
    EXPECT_FALSE(scroll->horizontal);
    EXPECT_FALSE(scroll->x || scroll->y);
    scroll = parse_as<M, M::Scroll>({"mouse", "scroll", "--", "-3"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->clicks, -3);
    scroll = parse_as<M, M::Scroll>({"mouse", "scroll", "2", "--horizontal", "--x", "100", "--y", "200"});
    ASSERT_TRUE(scroll);
    EXPECT_TRUE(scroll->horizontal);
    EXPECT_EQ(scroll->x, 100);
    EXPECT_EQ(scroll->y, 200);
    scroll = parse_as<M, M::Scroll>({"mouse", "scroll", "--x=-1920", "--y", "5", "1"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->clicks, 1);
    EXPECT_EQ(scroll->x, -1920);
    scroll = parse_as<M, M::Scroll>({"mouse", "scroll", "2147483647"});
    ASSERT_TRUE(scroll);
    EXPECT_EQ(scroll->clicks, 2147483647);
}

TEST(MouseGrammar, RefusedLines) {
    expect_refused({
        {{"mouse", "pos", "5"}, "unexpected argument '5' found"},
        {{"mouse", "move", "1", "2", "3"}, "unexpected argument '3' found"},
        {{"mouse", "move", "-r", "-40", "0"}, "to pass '-40' as a value, use '-- -40'"},
        {{"mouse", "move", "100"}, "<Y>"},
        {{"mouse", "move", "2147483648", "0"}, kI32Range},
        {{"mouse", "move", "1.5", "2"}, kInvalidDigit},
        {{"mouse", "move", "1", "2", "--duration-ms", "-1"}, "a value is required for '--duration-ms <DURATION_MS>'"},
        {{"mouse", "click"}, "<X_OR_REF>"},
        {{"mouse", "click", "10", "20", "--count", "2", "--count", "3"}, "cannot be used multiple times"},
        {{"mouse", "click", "10", "20", "--count=-1"}, kU32Range},
        {{"mouse", "click", "10", "20", "--count", "4294967296"}, kU32Range},
        {{"mouse", "middle-click", "1", "2", "3"}, "unexpected argument '3' found"},
        {{"mouse", "right-click", "5", "6", "--count", "2"}, "unexpected argument '--count' found"},
        {{"mouse", "double-click", "5", "6", "--button", "right"}, "unexpected argument '--button' found"},
        {{"mouse", "drag", "10", "20", "300"}, "<Y2>"},
        {{"mouse", "drag", "1", "2", "3", "4", "5"}, "unexpected argument '5' found"},
        {{"mouse", "drag", "1", "2", "3", "4", "--duration-ms=-1"}, kInvalidDigit},
        {{"mouse", "scroll", "-3"}, "unexpected argument '-3' found"},
        {{"mouse", "scroll", "2147483648"}, kI32Range},
        {{"mouse", "scroll", "1.5"}, kInvalidDigit},
        {{"mouse", "down", "--x", "-5"}, "a value is required for '--x <X>'"},
        {{"mouse", "down", "--x"}, "a value is required for '--x <X>'"},
        {{"mouse", "down", "--x", "1", "--x", "2"}, "cannot be used multiple times"},
        {{"mouse", "scroll", "1", "--horizontal", "--horizontal"}, "cannot be used multiple times"},
        {{"mouse"}, "Usage: tovak mouse"},
    });
}

// ---------------------------------------------------------------- process

TEST(ProcessGrammar, ListAndKill) {
    using P = ProcessCommand;
    for (const char* word : {"process", "proc"}) {
        auto list = parse_as<P, P::List>({word, "list"});
        ASSERT_TRUE(list);
        EXPECT_FALSE(list->query);
        EXPECT_FALSE(list->windowed);
        EXPECT_EQ(list->sort, "memory");
        EXPECT_EQ(list->limit, 50u);
    }
    auto list = parse_as<P, P::List>({"process", "list", "-n", "5", "--sort", "cpu", "--windowed", "--query", "note"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->query, "note");
    EXPECT_TRUE(list->windowed);
    EXPECT_EQ(list->sort, "cpu");
    EXPECT_EQ(list->limit, 5u);
    list = parse_as<P, P::List>({"process", "list", "--limit=+7"});
    ASSERT_TRUE(list);
    EXPECT_EQ(list->limit, 7u);

    auto kill = parse_as<P, P::Kill>({"process", "kill", "1234", "--tree"});
    ASSERT_TRUE(kill);
    EXPECT_EQ(kill->target, "1234");
    EXPECT_TRUE(kill->tree);
}

TEST(ProcessGrammar, RunArgumentsAndShowMode) {
    using P = ProcessCommand;
    auto run = parse_as<P, P::Run>({"process", "run", "notepad.exe"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->executable, "notepad.exe");
    EXPECT_TRUE(run->args.empty());
    EXPECT_FALSE(run->raw_args || run->cwd);
    EXPECT_FALSE(run->elevated || run->wait);
    EXPECT_EQ(run->timeout, 60.0);
    EXPECT_EQ(run->show, "show");
    EXPECT_EQ(run->detect_window_ms, 1500u);

    run = parse_as<P, P::Run>({"process", "run", "cmd.exe", "/c", "echo", "hi", "--wait", "--timeout", "2.5"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (Strings{"/c", "echo", "hi"}));
    EXPECT_TRUE(run->wait);
    EXPECT_EQ(run->timeout, 2.5);
    run = parse_as<P, P::Run>({"process", "run", "a", "--timeout", "1e2", "x", "--cwd=build", "y"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->timeout, 100.0);
    EXPECT_EQ(run->args, (Strings{"x", "y"}));
    EXPECT_EQ(run->cwd, "build");

    run = parse_as<P, P::Run>({"process", "run", "python", "--", "-c", "x"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->executable, "python");
    EXPECT_EQ(run->args, (Strings{"-c", "x"}));
    run = parse_as<P, P::Run>({"process", "run", "--", "python", "-c", "x"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->executable, "python");
    EXPECT_EQ(run->args, (Strings{"-c", "x"}));
    run = parse_as<P, P::Run>({"process", "run", "--", "-odd.exe"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->executable, "-odd.exe");
    run = parse_as<P, P::Run>({"process", "run", "python", "--", "-h"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (Strings{"-h"}));
    run = parse_as<P, P::Run>({"process", "run", "app", "-", "x"});  // a lone hyphen is a value
    ASSERT_TRUE(run);
    EXPECT_EQ(run->args, (Strings{"-", "x"}));
    run = parse_as<P, P::Run>({"process", "run", "app", "--raw-args=-c"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->raw_args, "-c");
    EXPECT_TRUE(run->args.empty());

    run = parse_as<P, P::Run>({"process", "run", "app", "--show", "max"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->show, "max");
    EXPECT_TRUE(run->args.empty());
    run = parse_as<P, P::Run>({"process", "run", "app", "--show=minimised"});
    ASSERT_TRUE(run);
    EXPECT_EQ(run->show, "minimised");

    // Before `--` a global option is the program's own (moved to the front);
    // after it every word is the started program's, global-looking or not.
    struct GlobalCase {
        Words words;
        bool json;
        std::optional<std::string> session;
        Strings args;
    };
    const GlobalCase global_cases[] = {
        {{"process", "run", "app", "-j"}, true, std::nullopt, {}},
        {{"process", "run", "make", "--", "-j", "8"}, false, std::nullopt, {"-j", "8"}},
        {{"-j", "process", "run", "make", "--", "-j", "8"}, true, std::nullopt, {"-j", "8"}},
        {{"process", "run", "--wait", "echo", "--", "--session", "other.json", "hi"},
         false, std::nullopt, {"--session", "other.json", "hi"}},
        {{"process", "run", "x", "--session", "s.json", "--", "--desktop=d", "--json"},
         false, "s.json", {"--desktop=d", "--json"}},
        {{"process", "run", "x", "--", "a", "--", "b"}, false, std::nullopt, {"a", "--", "b"}},
    };
    for (const auto& c : global_cases) {
        auto o = parse_line(c.words);
        ASSERT_TRUE(o.cli) << joined(c.words) << "\n" << (o.error ? o.error->rendered : "");
        EXPECT_EQ(o.cli->json, c.json) << joined(c.words);
        EXPECT_EQ(o.cli->session, c.session) << joined(c.words);
        const auto& r = std::get<P::Run>(test::command_of<P>(o).value);
        EXPECT_EQ(r.args, c.args) << joined(c.words);
    }

    auto help = parse_line({"process", "run", "python", "-h"});
    ASSERT_TRUE(help.error);
    EXPECT_EQ(help.error->kind, ArgErrorKind::DisplayHelp);
    EXPECT_EQ(help.error->rendered, render_help(root_command(), {"process", "run"}));
}

TEST(ProcessGrammar, RefusedLines) {
    expect_refused({
        {{"process", "run", "python", "-c", "x"}, "unexpected argument '-c' found"},
        {{"process", "run", "app", "--raw-args", "-c"}, "a value is required for '--raw-args <RAW_ARGS>'"},
        {{"process", "run"}, "<EXECUTABLE>"},
        {{"process", "run", "app", "--timeout", "soon"}, "invalid float literal"},
        {{"process", "run", "app", "--detect-window-ms=-1"}, kInvalidDigit},
        {{"process", "list", "--limit=-3"}, kInvalidDigit},
        {{"process", "list", "--limit", "0x10"}, kInvalidDigit},
        {{"process", "list", "--limit", ""}, "cannot parse integer from empty string"},
        {{"process", "kill"}, "<TARGET>"},
        {{"process", "Run", "notepad.exe"}, "unrecognized subcommand 'Run'"},
        {{"proc"}, "Usage: tovak process"},
    });
}

// ---------------------------------------------------------------- sys

TEST(SysGrammar, Subcommands) {
    using S = SysCommand;
    EXPECT_TRUE((parse_as<S, S::Info>({"sys", "info"})));
    EXPECT_TRUE((parse_as<S, S::Displays>({"sys", "displays"})));
    EXPECT_TRUE((parse_as<S, S::StartupList>({"sys", "startup-list"})));

    auto services = parse_as<S, S::ServiceList>({"sys", "service-list"});
    ASSERT_TRUE(services);
    EXPECT_FALSE(services->query || services->status);
    services = parse_as<S, S::ServiceList>({"sys", "service-list", "--status", "running"});
    ASSERT_TRUE(services);
    EXPECT_FALSE(services->query);
    EXPECT_EQ(services->status, "running");

    auto start = parse_as<S, S::ServiceStart>({"sys", "service-start", "Spooler"});
    ASSERT_TRUE(start);
    EXPECT_EQ(start->name, "Spooler");
    EXPECT_TRUE((parse_as<S, S::ServiceStop>({"sys", "service-stop", "Spooler"})));
    EXPECT_TRUE((parse_as<S, S::ServiceRestart>({"sys", "service-restart", "Spooler"})));

    auto add = parse_as<S, S::StartupAdd>({"sys", "startup-add", "Tool", "C:\\tool.exe --quiet"});
    ASSERT_TRUE(add);
    EXPECT_EQ(add->name, "Tool");
    EXPECT_EQ(add->command, "C:\\tool.exe --quiet");
    EXPECT_FALSE(add->machine);
    add = parse_as<S, S::StartupAdd>({"sys", "startup-add", "Tool", "--machine", "cmd"});
    ASSERT_TRUE(add);
    EXPECT_TRUE(add->machine);
    EXPECT_EQ(add->command, "cmd");

    auto remove = parse_as<S, S::StartupRemove>({"sys", "startup-remove", "--machine", "Tool"});
    ASSERT_TRUE(remove);
    EXPECT_TRUE(remove->machine);
    auto get = parse_as<S, S::EnvGet>({"sys", "env-get", "PATH"});
    ASSERT_TRUE(get);
    EXPECT_EQ(get->name, "PATH");
    EXPECT_FALSE(get->machine);
    auto set = parse_as<S, S::EnvSet>({"sys", "env-set", "FOO", "bar baz", "--machine"});
    ASSERT_TRUE(set);
    EXPECT_EQ(set->value, "bar baz");
    EXPECT_TRUE(set->machine);

    expect_refused({
        {{"sys", "info", "extra"}, "unexpected argument 'extra' found"},
        {{"sys", "service-start"}, "<NAME>"},
        {{"sys", "startup-add", "Tool"}, "<COMMAND>"},
        {{"sys", "env-set", "FOO"}, "<VALUE>"},
        {{"sys", "env-get", "FOO", "--machine=true"}, "unexpected value 'true' for '--machine'"},
        {{"sys", "env-get", "FOO", "BAR"}, "unexpected argument 'BAR' found"},
        {{"sys"}, "Usage: tovak sys"},
    });
}

// ---------------------------------------------------------------- app

TEST(AppGrammar, Subcommands) {
    using A = AppCommand;
    auto installed = parse_as<A, A::Installed>({"app", "installed"});
    ASSERT_TRUE(installed);
    EXPECT_FALSE(installed->query || installed->publisher);

    auto search = parse_as<A, A::Search>({"app", "search", "chrome"});
    ASSERT_TRUE(search);
    EXPECT_EQ(search->limit, 20u);
    for (const char* opt : {"-n", "--limit"}) {
        search = parse_as<A, A::Search>({"app", "search", "chrome", opt, "5"});
        ASSERT_TRUE(search);
        EXPECT_EQ(search->limit, 5u);
    }
    EXPECT_TRUE((parse_as<A, A::Upgrades>({"app", "upgrades"})));

    // `--silent` is on whether given or not.
    for (const Words& words : {Words{"app", "install", "setup.exe"}, Words{"app", "install", "setup.exe", "--silent"}}) {
        auto install = parse_as<A, A::Install>(words);
        ASSERT_TRUE(install);
        EXPECT_EQ(install->target, "setup.exe");
        EXPECT_TRUE(install->silent);
        EXPECT_FALSE(install->interactive || install->elevated || install->all_users_shortcuts);
        EXPECT_TRUE(install->arg.empty());
        EXPECT_FALSE(install->location || install->sha256);
        EXPECT_EQ(install->timeout, 300.0);
    }
    auto install = parse_as<A, A::Install>({"app", "install", "pkg", "--interactive", "--arg", "/S", "--arg",
                                            "/D=D:\\Tools", "--arg=-q", "--timeout", "0.5"});
    ASSERT_TRUE(install);
    EXPECT_TRUE(install->silent && install->interactive);
    EXPECT_EQ(install->arg, (Strings{"/S", "/D=D:\\Tools", "-q"}));
    EXPECT_EQ(install->timeout, 0.5);

    auto update = parse_as<A, A::Update>({"app", "update"});
    ASSERT_TRUE(update);
    EXPECT_FALSE(update->target);
    EXPECT_FALSE(update->all || update->interactive);
    EXPECT_TRUE(update->silent);
    EXPECT_EQ(update->timeout, 300.0);

    auto uninstall = parse_as<A, A::Uninstall>({"app", "uninstall", "Foo"});
    ASSERT_TRUE(uninstall);
    EXPECT_TRUE(uninstall->silent);
    EXPECT_FALSE(uninstall->pkg_mgr || uninstall->elevated);
    EXPECT_EQ(uninstall->timeout, 300.0);
    uninstall = parse_as<A, A::Uninstall>({"app", "uninstall", "Foo", "--timeout=-1", "--pkg-mgr"});
    ASSERT_TRUE(uninstall);
    EXPECT_EQ(uninstall->timeout, -1.0);
    EXPECT_TRUE(uninstall->pkg_mgr);

    expect_refused({
        {{"app", "search"}, "<QUERY>"},
        {{"app", "install", "pkg", "--arg", "-q"}, "a value is required for '--arg <ARG>'"},
        {{"app", "install", "pkg", "--silent=false"}, "unexpected value 'false' for '--silent'"},
        {{"app", "install", "pkg", "--timeout", "abc"}, "invalid float literal"},
        {{"app", "uninstall", "Foo", "--interactive"}, "unexpected argument '--interactive' found"},
        {{"app", "search", "x", "-n", "-1"}, "a value is required for '--limit <LIMIT>'"},
    });
}

// ---------------------------------------------------------------- wait

TEST(WaitGrammar, Subcommands) {
    using W = WaitCommand;
    auto window = parse_as<W, W::Window>({"wait", "window"});
    ASSERT_TRUE(window);
    EXPECT_FALSE(window->title || window->process);
    EXPECT_FALSE(window->gone || window->focus);
    EXPECT_EQ(window->timeout_ms, 15000u);
    EXPECT_EQ(window->interval_ms, 250u);
    window = parse_as<W, W::Window>({"wait", "window", "--title", ""});
    ASSERT_TRUE(window);
    EXPECT_EQ(window->title, "");  // empty, not absent

    auto ui = parse_as<W, W::Ui>({"wait", "ui", "--timeout-ms", "+500", "-w", "0x1A2B", "--type", "button", "--gone",
                                  "--click"});
    ASSERT_TRUE(ui);
    EXPECT_EQ(ui->timeout_ms, 500u);
    EXPECT_EQ(ui->interval_ms, 300u);
    EXPECT_EQ(ui->window, "0x1A2B");
    EXPECT_EQ(ui->control_type, "button");
    EXPECT_TRUE(ui->gone && ui->click);
    EXPECT_FALSE(ui->enabled);

    auto ocr = parse_as<W, W::Ocr>({"wait", "ocr", "Save", "-r", "10,20,300,40", "--timeout-ms", "0"});
    ASSERT_TRUE(ocr);
    EXPECT_EQ(ocr->query, "Save");
    EXPECT_EQ(ocr->region, "10,20,300,40");
    EXPECT_EQ(ocr->timeout_ms, 0u);
    EXPECT_EQ(ocr->interval_ms, 400u);

    auto process = parse_as<W, W::Process>({"wait", "process", "notepad.exe", "--gone"});
    ASSERT_TRUE(process);
    EXPECT_EQ(process->target, "notepad.exe");
    EXPECT_TRUE(process->gone);
    EXPECT_EQ(process->timeout_ms, 30000u);
    EXPECT_EQ(process->interval_ms, 300u);

    expect_refused({
        {{"wait", "ocr"}, "<QUERY>"},
        {{"wait", "process"}, "<TARGET>"},
        {{"wait", "ui", "--timeout-ms", "-5"}, "a value is required for '--timeout-ms <TIMEOUT_MS>'"},
        {{"wait", "ui", "--timeout-ms", "1.5"}, kInvalidDigit},
        {{"wait", "ui", "--timeout-ms", "1e3"}, kInvalidDigit},
        {{"wait", "ui", "--interval-ms", "abc"}, kInvalidDigit},
        {{"wait", "ui", "--timeout-ms", "18446744073709551616"}, kTooLarge},
        {{"wait", "ui", "--hwnd", "0x1A2B"}, kInvalidDigit},
        {{"wait", "window", "--title", "Setup", "--title", "Other"}, "cannot be used multiple times"},
        {{"wait", "window", "--gone=1"}, "unexpected value '1' for '--gone'"},
        {{"wait"}, "Usage: tovak wait"},
    });
}

// ---------------------------------------------------------------- view

TEST(ViewGrammar, Subcommands) {
    using V = ViewCommand;
    auto serve = parse_as<V, V::Serve>({"view", "serve"});
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->bind, "127.0.0.1");
    EXPECT_EQ(serve->port, 18900);
    EXPECT_EQ(serve->fps, 15);
    EXPECT_EQ(serve->quality, 50);
    EXPECT_EQ(serve->scale, 0.75f);
    EXPECT_FALSE(serve->monitor || serve->token);
    EXPECT_FALSE(serve->no_auth);
    serve = parse_as<V, V::Serve>({"view", "serve", "--fps", "255", "--port", "65535", "--scale", "1.5", "--monitor",
                                   "0", "--no-auth", "--token", "t"});
    ASSERT_TRUE(serve);
    EXPECT_EQ(serve->fps, 255);
    EXPECT_EQ(serve->port, 65535);
    EXPECT_EQ(serve->scale, 1.5f);
    EXPECT_EQ(serve->monitor, 0u);  // present
    EXPECT_TRUE(serve->no_auth);
    EXPECT_EQ(serve->token, "t");

    for (const char* word : {"view", "remote"}) {
        auto status = parse_as<V, V::Status>({word, "status"});
        ASSERT_TRUE(status);
        EXPECT_EQ(status->host, "127.0.0.1");
        EXPECT_EQ(status->port, 18900);
    }

    auto open = parse_as<V, V::Open>({"view", "open", "10.0.0.5", "-u", "me", "--ssh-port", "2222"});
    ASSERT_TRUE(open);
    EXPECT_EQ(open->target, "10.0.0.5");
    EXPECT_EQ(open->user, "me");
    EXPECT_EQ(open->ssh_port, 2222);
    EXPECT_EQ(open->remote_port, 18900);
    EXPECT_EQ(open->local_port, 18900);
    EXPECT_EQ(open->fps, 15);
    EXPECT_EQ(open->quality, 50);
    EXPECT_EQ(open->scale, 0.75f);
    EXPECT_FALSE(open->direct || open->no_open);
    EXPECT_FALSE(open->token);
    open = parse_as<V, V::Open>({"view", "open", "host"});
    ASSERT_TRUE(open);
    EXPECT_FALSE(open->user || open->ssh_port);

    expect_refused({
        {{"view", "open"}, "<TARGET>"},
        {{"view", "open", "a", "b"}, "unexpected argument 'b' found"},
        {{"view", "serve", "--fps", "256"}, "256 is not in 0..=255"},
        {{"view", "serve", "--port", "65536"}, "65536 is not in 0..=65535"},
        {{"view", "serve", "--monitor", "-1"}, "a value is required for '--monitor <MONITOR>'"},
        {{"view", "serve", "--no-auth", "--no-auth"}, "cannot be used multiple times"},
        {{"view", "serve", "--scale", "big"}, "invalid float literal"},
        {{"view", "status", "--host"}, "a value is required for '--host <HOST>'"},
        {{"remote"}, "Usage: tovak view"},
    });
}

// ---------------------------------------------------------------- help

std::string help_of(const Words& words) {
    auto o = parse_line(words);
    if (!o.error || o.error->kind != ArgErrorKind::DisplayHelp) {
        ADD_FAILURE() << "'" << joined(words) << "' gave no help";
        return "";
    }
    EXPECT_EQ(o.error->exit_code(), 0);
    return o.error->rendered;
}

// The names of the "Commands:" section, in order.
Strings command_rows(const std::string& help) {
    Strings names;
    size_t at = help.find("\nCommands:\n");
    if (at == std::string::npos) return names;
    size_t line = at + 11;
    while (line < help.size() && help.compare(line, 2, "  ") == 0) {
        size_t name_end = help.find(' ', line + 2);
        names.push_back(help.substr(line + 2, name_end - line - 2));
        line = help.find('\n', line) + 1;
    }
    return names;
}

TEST(DesktopGrammarHelp, WordHelpListsSubcommandsInOrderAndHidesAliases) {
    std::string window = help_of({"window", "--help"});
    EXPECT_EQ(command_rows(window), (Strings{"list", "active", "focus", "minimize", "maximize", "restore", "hide",
                                             "show", "topmost", "move", "close", "dismiss", "help"}));
    EXPECT_EQ(help_of({"win", "--help"}), window);
    EXPECT_EQ(help_of({"help", "window"}), window);

    struct Word {
        const char* name;
        Strings subcommands;
    };
    const std::vector<Word> words = {
        {"ocr", {"read", "find", "help"}},
        {"ui", {"tree", "find", "inspect", "click", "type", "toggle", "select", "scroll", "help"}},
        {"mouse",
         {"pos", "move", "click", "right-click", "double-click", "middle-click", "down", "up", "drag", "scroll", "help"}},
        {"process", {"list", "run", "kill", "help"}},
        {"sys",
         {"info", "displays", "service-list", "service-start", "service-stop", "service-restart", "startup-list",
          "startup-add", "startup-remove", "env-get", "env-set", "help"}},
        {"app", {"installed", "search", "upgrades", "install", "update", "uninstall", "help"}},
        {"wait", {"window", "ui", "ocr", "process", "help"}},
        {"view", {"serve", "open", "status", "help"}},
    };
    for (const auto& w : words) EXPECT_EQ(command_rows(help_of({w.name, "-h"})), w.subcommands) << w.name;

    // The hidden word aliases appear only inside the about texts.
    Strings root = command_rows(help_of({"--help"}));
    for (const char* alias : {"win", "proc", "remote"})
        EXPECT_EQ(std::find(root.begin(), root.end(), alias), root.end()) << alias;
    EXPECT_NE(window.find("(alias: win)"), std::string::npos);
}

TEST(DesktopGrammarHelp, HelpSubcommandEqualsHelpOption) {
    const std::vector<Words> pairs = {
        {"window", "focus"}, {"window", "dismiss"}, {"ui", "click"},    {"mouse", "click"},
        {"process", "run"},  {"app", "install"},    {"wait", "ui"},     {"view", "open"},
    };
    for (const auto& p : pairs) {
        std::string by_option = help_of({p[0], p[1], "--help"});
        EXPECT_FALSE(by_option.empty());
        EXPECT_EQ(help_of({p[0], "help", p[1]}), by_option) << p[0] << " " << p[1];
        EXPECT_EQ(help_of({p[0], p[1], "-h"}), by_option);
    }

    std::string focus = help_of({"window", "focus", "--help"});
    EXPECT_NE(focus.find("Bring target window to foreground"), std::string::npos);
    // Own arguments first, then the four filter options in their order.
    size_t target = focus.find("[TARGET]"), hwnd = focus.find("--hwnd <HWND>"), title = focus.find("--title <TITLE>"),
           process = focus.find("--process <PROCESS>"), pid = focus.find("--pid <PID>");
    ASSERT_NE(pid, std::string::npos);
    EXPECT_TRUE(target < hwnd && hwnd < title && title < process && process < pid);

    std::string dismiss = help_of({"window", "dismiss", "--help"});
    EXPECT_NE(dismiss.find("--max-escapes <MAX_ESCAPES>"), std::string::npos);
    EXPECT_NE(dismiss.find("Maximum Escape key presses to send (default: 3)"), std::string::npos);
    EXPECT_LT(dismiss.find("--delay-ms <DELAY_MS>"), dismiss.find("--hwnd <HWND>"));

    EXPECT_NE(help_of({"ui", "find", "--help"}).find("--type <CONTROL_TYPE>"), std::string::npos);
    EXPECT_NE(help_of({"mouse", "click", "--help"}).find("--mod <MODIFIERS>"), std::string::npos);
    EXPECT_NE(help_of({"process", "run", "--help"}).find("[default: 60]"), std::string::npos);
    EXPECT_NE(help_of({"app", "install", "--help"}).find("[default: 300]"), std::string::npos);
    EXPECT_NE(help_of({"view", "serve", "--help"}).find("[default: 0.75]"), std::string::npos);
}

TEST(DesktopGrammarHelp, BareWordAnswersWithItsHelpAsAnError) {
    for (const char* word : {"window", "ocr", "ui", "mouse", "process", "sys", "app", "wait", "view"}) {
        auto o = parse_line({word});
        ASSERT_TRUE(o.error) << word;
        EXPECT_EQ(o.error->kind, ArgErrorKind::DisplayHelpOnMissingArgumentOrSubcommand) << word;
        EXPECT_EQ(o.error->exit_code(), 2);
        EXPECT_EQ(o.error->rendered, help_of({word, "--help"})) << word;
    }
}

// ---------------------------------------------------------------- extraction frame

// A parse result of a command word as the parser would never give it.
ArgMatches word_matches(const char* sub) {
    ArgMatches m;
    if (sub) m.set_subcommand(sub, ArgMatches{});
    return m;
}

template <class F>
std::string extraction_error(F extract, const char* sub) {
    ArgMatches m = word_matches(sub);
    try {
        extract(m);
    } catch (const ArgError& e) {
        EXPECT_EQ(e.exit_code(), 2);
        return e.what();
    }
    return "no error";
}

TEST(DesktopGrammarExtraction, FrameErrors) {
    struct Group {
        const char* word;
        std::function<void(ArgMatches&)> extract;
        const char* first_missing_sub;  // a subcommand whose first always field is `missing`
        const char* missing;
    };
    const std::vector<Group> groups = {
        {"window", [](ArgMatches& m) { window_from_matches(m); }, "dismiss", "max_escapes"},
        {"ocr", [](ArgMatches& m) { ocr_from_matches(m); }, "find", "query"},
        {"ui", [](ArgMatches& m) { ui_from_matches(m); }, "toggle", "state"},
        {"mouse", [](ArgMatches& m) { mouse_from_matches(m); }, "click", "x_or_ref"},
        {"process", [](ArgMatches& m) { process_from_matches(m); }, "run", "executable"},
        {"sys", [](ArgMatches& m) { sys_from_matches(m); }, "env-set", "name"},
        {"app", [](ArgMatches& m) { app_from_matches(m); }, "update", "all"},
        {"wait", [](ArgMatches& m) { wait_from_matches(m); }, "process", "target"},
        {"view", [](ArgMatches& m) { view_from_matches(m); }, "serve", "bind"},
    };
    for (const auto& g : groups) {
        SCOPED_TRACE(g.word);
        EXPECT_EQ(extraction_error(g.extract, nullptr), "a subcommand is required but one was not provided");
        EXPECT_EQ(extraction_error(g.extract, "bogus"), "the subcommand 'bogus' wasn't recognized");
        EXPECT_EQ(extraction_error(g.extract, g.first_missing_sub),
                  std::string("the following required argument was not provided: ") + g.missing);
    }
}

TEST(DesktopGrammarExtraction, WindowFilterAloneNeverFails) {
    ArgMatches empty;
    WinFilterArgs f = win_filter_from_matches(empty);
    EXPECT_FALSE(f.hwnd || f.title || f.process || f.pid);
}

}  // namespace
}  // namespace tovak::cli
