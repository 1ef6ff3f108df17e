#include "tools/cabtool/cabinet_layout.h"

#include <algorithm>
#include <numeric>

#include "cabsign/header_area.h"
#include "fdi/fdi.h"
#include "tools/cabtool/tool_callbacks.h"

namespace cabtool {

CabinetLayout ParseCabinetLayout(const uint8_t* data, size_t size, size_t* wanted) {
    CabinetLayout layout;
    size_t unused = 0;
    size_t& more = wanted != nullptr ? *wanted : unused;
    more = 0;
    if (size < 28) return layout;
    layout.listOffset = cabsign::Get32(data + 16);
    layout.folders = cabsign::Get16(data + 26);

    cabsign::HeaderArea header;
    const cabsign::HeaderStatus status = cabsign::ParseHeaderArea(data, size, header);
    if (status == cabsign::HeaderStatus::Truncated) more = size + 1;  // the reserve or the names
    if (status != cabsign::HeaderStatus::Ok) return layout;
    const size_t record = 8 + size_t{header.cbCFFolder};
    const size_t count = header.cFolders;
    if (count == 0) return layout;
    if ((size - header.end) / record < count) {
        more = header.end + count * record;
        return layout;
    }
    std::vector<uint32_t> starts(count);
    for (size_t i = 0; i < count; ++i) starts[i] = cabsign::Get32(data + header.end + i * record);

    // A folder's data runs from its start to the next folder's, the last
    // one's to the cabinet's end.
    std::vector<size_t> order(count);
    std::iota(order.begin(), order.end(), size_t{0});
    std::stable_sort(order.begin(), order.end(),
                     [&](size_t a, size_t b) { return starts[a] < starts[b]; });
    layout.folderBytes.assign(count, 0);
    for (size_t k = 0; k < count; ++k) {
        const uint32_t start = starts[order[k]];
        const uint32_t end = k + 1 < count ? starts[order[k + 1]] : header.cbCabinet;
        layout.folderBytes[order[k]] = end > start ? end - start : 0;
    }
    return layout;
}

CabinetLayout ReadCabinetLayout(const std::string& path) {
    const int hf = ToolOpen(path.c_str(), FDI_O_BINARY | FDI_O_SEQUENTIAL, 0);
    if (hf == -1) return {};
    // Most heads fit the first read. A header cut short there (a large
    // reserve, the set names) fits 72 KiB; a long folder table takes one
    // more read, of the size it needs, up to a few MiB.
    constexpr size_t kHeaderMax = size_t{72} << 10;
    constexpr size_t kHeadMax = size_t{4} << 20;
    std::vector<uint8_t> head;
    CabinetLayout layout;
    for (size_t want = size_t{4} << 10; want <= kHeadMax;) {
        const size_t had = head.size();
        head.resize(want);
        const uint32_t got = ToolRead(hf, head.data() + had, static_cast<uint32_t>(want - had));
        head.resize(had + (got == UINT32_MAX ? 0 : got));
        size_t wanted = 0;
        layout = ParseCabinetLayout(head.data(), head.size(), &wanted);
        if (wanted == 0 || head.size() < want) break;  // complete, or the file ends
        want = std::max(wanted, kHeaderMax);
    }
    ToolClose(hf);
    return layout;
}

}  // namespace cabtool
