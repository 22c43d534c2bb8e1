// Blocks of virtual memory: the one kind of block the library uses, 8192 bytes, zero-filled.
#pragma once

namespace nxCore::Platform {

/// Size of every block, two 4 KiB pages.
inline constexpr int BlockSize = 8192;

/// A fresh, zero-filled, writable region of exactly BlockSize bytes reserved and committed in one call,
/// or null when the system refuses.
void* AllocateBlock();

/// Releases a region obtained from AllocateBlock as a whole; a null block is ignored, as is the result.
void FreeBlock(void* block);

} // namespace nxCore::Platform
