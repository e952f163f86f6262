// Files embedded into a benchmark program, served from a custom URI scheme.
#pragma once

#include <cstddef>
#include <cstring>

struct BenchAsset {
    const char* path;  // served path, e.g. "/index.html"
    const char* content_type;
    const unsigned char* data;
    std::size_t size;
};

// Tables end with an entry whose path is null.
inline const BenchAsset* find_bench_asset(const BenchAsset* table, const char* path) {
    for (; table->path != nullptr; ++table)
        if (path != nullptr && std::strcmp(table->path, path) == 0) return table;
    return nullptr;
}
