// POSIX blocks: anonymous private mappings, which read as zeros.
#include "core/platform/Memory.h"

#include <sys/mman.h>

namespace nxCore::Platform {

void* AllocateBlock() {
    void* block = mmap(nullptr, BlockSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

void FreeBlock(void* block) {
    if (block)
        munmap(block, BlockSize);
}

} // namespace nxCore::Platform
