// Build step: writes the default alert files of an installation into a
// directory: alert.def and the first alert.cfg (the same table, in file
// order) and an empty custom.cfg, since no default record points at a text.
//
//   kvx_make_alert_files <directory>
#include <cstdint>
#include <cstdio>
#include <string>

#include "monitor/alert_defaults.h"

namespace {

// File order is little-endian whatever the host.
void Put32(std::uint8_t* p, std::int32_t v) {
    const auto u = static_cast<std::uint32_t>(v);
    for (int i = 0; i < 4; ++i) p[i] = static_cast<std::uint8_t>(u >> (8 * i));
}

void Put16(std::uint8_t* p, std::int16_t v) {
    const auto u = static_cast<std::uint16_t>(v);
    p[0] = static_cast<std::uint8_t>(u);
    p[1] = static_cast<std::uint8_t>(u >> 8);
}

bool WriteFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvx_make_alert_files <directory>\n");
        return 2;
    }
    static kvx::AlertRecord table[kvx::DefaultAlertCount];
    const int count = kvx::BuildDefaultAlerts(table);
    static std::uint8_t bytes[kvx::DefaultAlertCount * sizeof(kvx::AlertRecord)];
    for (int i = 0; i < count; ++i) {
        const kvx::AlertRecord& r = table[i];
        std::uint8_t* p = bytes + static_cast<std::size_t>(i) * sizeof r;
        for (std::size_t k = 0; k < sizeof r.AlertMessage; ++k)
            p[k] = static_cast<std::uint8_t>(r.AlertMessage[k]);
        Put32(p + 128, r.CommandOffset);
        Put32(p + 132, r.EmailOffset);
        Put32(p + 136, r.PagerOffset);
        Put32(p + 140, r.RecipientOffset);
        Put16(p + 144, r.RecipientCount);
        Put16(p + 146, r.NotifyDelay);
    }
    const std::string dir = std::string(argv[1]) + "/";
    const std::size_t size = static_cast<std::size_t>(count) * sizeof(kvx::AlertRecord);
    if (!WriteFile(dir + "alert.def", bytes, size) || !WriteFile(dir + "alert.cfg", bytes, size) ||
        !WriteFile(dir + "custom.cfg", bytes, 0)) {
        std::fprintf(stderr, "kvx_make_alert_files: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
