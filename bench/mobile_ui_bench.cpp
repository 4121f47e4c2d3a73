// The phone's UI dump of a 20,000-node screen (a long list, as uiautomator
// writes it on one line): the parse into elements, and the whole of what
// `mobile ui` does with them besides the session file (the ref table, the
// result and its printed text). bench/mobile_ui_dump.sh times the whole command.
#include <benchmark/benchmark.h>

#include <string>

#include "core/mobile/mobile.h"
#include "support/json.h"

namespace {

std::string node(const std::string& cls, const std::string& text, const std::string& desc, bool clickable,
                 bool scrollable, int x1, int y1, int x2, int y2, const std::string& children = {}) {
    std::string a = "index=\"0\" text=\"" + text + "\" resource-id=\"android:id/x\" class=\"" + cls +
                    "\" package=\"com.android.settings\" content-desc=\"" + desc +
                    "\" checkable=\"false\" checked=\"false\" clickable=\"" + (clickable ? "true" : "false") +
                    "\" enabled=\"true\" focusable=\"false\" focused=\"false\" scrollable=\"" +
                    (scrollable ? "true" : "false") +
                    "\" long-clickable=\"false\" password=\"false\" selected=\"false\" bounds=\"[" +
                    std::to_string(x1) + "," + std::to_string(y1) + "][" + std::to_string(x2) + "," +
                    std::to_string(y2) + "]\"";
    return children.empty() ? "<node " + a + " />" : "<node " + a + ">" + children + "</node>";
}

// `nodes` nodes: a frame, a list, and rows of a clickable layout holding an icon,
// a title and a summary; every node but the frame is kept.
const std::string& dump(int nodes) {
    static std::string xml;
    if (!xml.empty()) return xml;
    std::string rows;
    for (int i = 0, count = 2; count + 4 <= nodes; ++i, count += 4) {
        const int y = 200 + (i % 10) * 210;
        const std::string n = std::to_string(i);
        rows += node("android.widget.LinearLayout", "", "", true, false, 0, y, 1080, y + 200,
                     node("android.widget.ImageView", "", "Icon " + n, false, false, 40, y + 60, 140, y + 160) +
                         node("android.widget.TextView", "Setting &amp; option " + n, "", false, false, 180, y + 30,
                              900, y + 100) +
                         node("android.widget.TextView", "Summary of option " + n + " &lt;on&gt;", "", false, false,
                              180, y + 110, 900, y + 170));
    }
    xml = "<?xml version='1.0' encoding='UTF-8' standalone='yes' ?><hierarchy rotation=\"0\">" +
          node("android.widget.FrameLayout", "", "", false, false, 0, 0, 1080, 2400,
               node("androidx.recyclerview.widget.RecyclerView", "", "", false, true, 0, 180, 1080, 2400, rows)) +
          "</hierarchy>";
    return xml;
}

void BM_ParseUiDump(benchmark::State& state) {
    const std::string& xml = dump(20000);
    for (auto _ : state) {
        auto elements = tovak::mobile::parse_ui_elements(xml, false, 20000);
        benchmark::DoNotOptimize(elements.data());
    }
    state.SetBytesProcessed(int64_t(state.iterations()) * int64_t(xml.size()));
}
BENCHMARK(BM_ParseUiDump)->Unit(benchmark::kMillisecond);

void BM_UiDumpResult(benchmark::State& state) {
    const std::string& xml = dump(20000);
    for (auto _ : state) {
        tovak::Json list = tovak::Json::array();
        list.get_ref<tovak::Json::array_t&>() = tovak::mobile::parse_ui_elements(xml, false, 20000);
        tovak::Json refs = tovak::Json::object();
        for (const auto& e : list) refs.emplace(e["ref"].get<std::string>(), e);
        const tovak::Json result{{"serial", "emu-1"}, {"count", list.size()}, {"elements", std::move(list)}};
        std::string printed = tovak::to_pretty(result);
        benchmark::DoNotOptimize(printed.data());
    }
}
BENCHMARK(BM_UiDumpResult)->Unit(benchmark::kMillisecond);

}  // namespace
