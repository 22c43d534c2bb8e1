// Win32 blocks: one VirtualAlloc reserves and commits each, VirtualFree releases it whole.
#include "core/platform/Memory.h"

#include "core/platform/win32/Windows.h"

namespace nxCore::Platform {

void* AllocateBlock() {
    return VirtualAlloc(nullptr, BlockSize, MEM_RESERVE | MEM_COMMIT, PAGE_READWRITE);
}

void FreeBlock(void* block) {
    if (block)
        VirtualFree(block, 0, MEM_RELEASE);
}

} // namespace nxCore::Platform
