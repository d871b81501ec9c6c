// The files of the shared media folder, each marked valid or not: libwebm's
// test files and the real files are valid WebM (they must read to their end
// without an error) except those the real folder's manifest notes as cut
// short; libwebm's invalid files and its fuzz corpus may be anything.
#pragma once

#include "TestSupport.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

namespace vptest {

struct SharedMediaFile {
    std::filesystem::path path;
    bool valid;
};

// Empty when the folder is absent.
inline std::vector<SharedMediaFile> SharedMediaFiles() {
    namespace fs = std::filesystem;
    const fs::path root(VP_SHARED_MEDIA_DIR);
    std::vector<std::string> cut;
    std::ifstream manifest(root / "real" / "MANIFEST.tsv");
    for (std::string line; std::getline(manifest, line);) {
        if (line.find("truncated") != std::string::npos || line.find("ended prematurely") != std::string::npos)
            cut.push_back(line.substr(0, line.find('\t')));
    }
    std::vector<SharedMediaFile> files;
    for (const char* folder : {"libwebm/testdata", "libwebm/invalid", "libwebm/fuzz-corpus", "real"}) {
        std::error_code ec;
        std::vector<fs::path> paths;
        for (const fs::directory_entry& entry : fs::directory_iterator(root / folder, ec)) {
            std::string ext = entry.path().extension().string();
            if (!entry.is_regular_file() || ext == ".TXT" || ext == ".txt" || ext == ".md" || ext == ".tsv" ||
                ext == ".libwebm")
                continue;
            paths.push_back(entry.path());
        }
        std::sort(paths.begin(), paths.end());
        bool validFolder = std::string(folder) == "libwebm/testdata" || std::string(folder) == "real";
        for (const fs::path& path : paths) {
            std::string ext = path.extension().string();
            bool media = ext == ".webm" || ext == ".mkv";
            bool isCut = std::find(cut.begin(), cut.end(), path.filename().string()) != cut.end();
            files.push_back({path, validFolder && media && !isCut});
        }
    }
    return files;
}

}  // namespace vptest
