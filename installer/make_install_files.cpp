// Build step: writes the installer's data files into a directory: the maker
// files install.mfg (beside the installer) and kvxcon.mfg (beside the text
// console), each the scrambled 25-byte maker name, and the model list
// upslist.ups.
//
//   kvx_make_install_files <directory>
#include <cstdio>
#include <cstring>
#include <string>

#include "common/scrambler.h"
#include "wire/install_records.h"

namespace {

// The maker the suite ships under; the installer's banner reads
// "<maker> Keelvolt for UNIX (4.16)".
constexpr const char* MakerName = "Brindlemoor Power";

// The model list as shipped. Type codes follow the drivers: 00-04 the ASCII
// command protocol, 05 the binary framed protocol, 99 a contact-closure UPS
// whose type the installer composes from its signal questions. Model names
// stay within the 20 characters kvx.mfg keeps, so that a redone installation
// finds its model again.
constexpr const char* ModelList[] = {
    "; upslist.ups: the UPS models install.kvx offers.",
    "; A '#' line starts a family. A model line is its two-digit type code",
    "; (00-04 ASCII command protocol, 05 binary framed protocol, 99 contact",
    "; closure), a blank, up to three $fields$ and the model's name; \"%s\"",
    "; in a name stands for the maker's name.",
    "",
    "#%s Harbour Series (ASCII)",
    "00 $HB0500$  %s Harbour 500",
    "00 $HB0700$  %s Harbour 700",
    "01 $HB1000$  %s Harbour 1000",
    "01 $HB1500$  %s Harbour 1500",
    "",
    "#%s Bastion Series (ASCII)",
    "02 $BA2000$  %s Bastion 2000",
    "02 $BA3000$  %s Bastion 3000",
    "03 $BA5000$ $RACK$  %s Bastion 5000R",
    "04 $BA8000$ $TOWER$ %s Bastion 8000T",
    "",
    "#%s Citadel Series (Binary)",
    "05 $CT06K$  %s Citadel 6 kVA",
    "05 $CT10K$  %s Citadel 10 kVA",
    "05 $CT20K$  %s Citadel 20 kVA",
    "",
    "#Contact-Closure UPS",
    "99 $$ $$ $DC$  Contact closure UPS",
    "99 $SB0400$    %s Sentinel 400",
};

bool WriteFile(const std::string& path, const void* data, std::size_t size) {
    std::FILE* f = std::fopen(path.c_str(), "wb");
    if (!f) return false;
    const bool ok = std::fwrite(data, 1, size, f) == size;
    return std::fclose(f) == 0 && ok;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: kvx_make_install_files <directory>\n");
        return 2;
    }
    const std::string dir = std::string(argv[1]) + "/";
    char maker[kvx::MakerNameSize] = {};
    std::strncpy(maker, MakerName, sizeof maker - 1);
    kvx::ScrambleBuffer(maker, kvx::MakerNameSize);
    std::string list;
    for (const char* line : ModelList) list += std::string(line) + "\n";
    if (!WriteFile(dir + "install.mfg", maker, sizeof maker) ||
        !WriteFile(dir + "kvxcon.mfg", maker, sizeof maker) ||
        !WriteFile(dir + "upslist.ups", list.data(), list.size())) {
        std::fprintf(stderr, "kvx_make_install_files: cannot write into %s\n", argv[1]);
        return 1;
    }
    return 0;
}
