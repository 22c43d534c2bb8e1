// Blocks of virtual memory: the one kind of block the library uses, 8192 bytes, zero-filled.
#pragma once

namespace nxCore::Platform {

/// Size of every block, two 4 KiB pages.
inline constexpr int BlockSize = 8192;

/// A fresh, zero-filled, writable region of exactly BlockSize bytes, or null when the system refuses.
/// Both platforms carve blocks in turn from regions they get from the system, so most calls need no
/// system call: 256 from each region of 2 MiB, on Win32 committed memory from one VirtualAlloc, on POSIX an
/// anonymous mapping; once a process holds blocks of more than one region, POSIX asks the system to back
/// further regions with large pages, and both make their pages present at once. A block is handed out once
/// per region, never again after it was freed, so it is always fresh from the system. May be called on any
/// number of threads at once.
void* AllocateBlock();

/// Releases a block obtained from AllocateBlock as a whole; a null block is ignored, as is the result.
/// The block must not be used afterwards. Its memory goes back to the system with the last of the blocks
/// of its region. May be called on any number of threads at once.
void FreeBlock(void* block);

} // namespace nxCore::Platform
