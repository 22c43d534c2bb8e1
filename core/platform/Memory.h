// Blocks of virtual memory: the one kind of block the library uses, 8192 bytes, zero-filled.
#pragma once

namespace nxCore::Platform {

/// Size of every block, two 4 KiB pages.
inline constexpr int BlockSize = 8192;

/// A fresh, zero-filled, writable region of exactly BlockSize bytes, or null when the system refuses.
/// Win32 reserves and commits each block in one call. POSIX carves 256 blocks in turn from each 2 MiB
/// mapping, so most calls need no system call; once a process holds more than one such mapping's blocks,
/// the system is asked to back further mappings with large pages. May be called on any number of threads
/// at once.
void* AllocateBlock();

/// Releases a region obtained from AllocateBlock as a whole; a null block is ignored, as is the result.
/// The block must not be used afterwards. On POSIX its memory goes back to the system with the last of
/// the 256 blocks of its mapping. May be called on any number of threads at once.
void FreeBlock(void* block);

} // namespace nxCore::Platform
