// Blocks of virtual memory: the one kind of block the library uses, 8192 bytes, zero-filled.
#pragma once

namespace nxCore::Platform {

/// Size of every block, two 4 KiB pages.
inline constexpr int BlockSize = 8192;

/// A fresh, zero-filled, writable region of exactly BlockSize bytes, or null when the system refuses.
/// Win32 reserves and commits each block in one call. POSIX carves eight blocks in turn from each 64 KiB
/// mapping, so most calls need no system call. May be called on any number of threads at once.
void* AllocateBlock();

/// Releases a region obtained from AllocateBlock as a whole; a null block is ignored, as is the result.
/// The block must not be used afterwards. On POSIX its memory goes back to the system with the last of
/// the eight blocks of its mapping. May be called on any number of threads at once.
void FreeBlock(void* block);

} // namespace nxCore::Platform
