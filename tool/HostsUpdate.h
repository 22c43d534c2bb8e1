// One update pass over a hosts file: load, rewrite the marked lines, rebuild, compare, save.
#pragma once

#include "core/io/Buffer.h"
#include "core/text/String.h"
#include "tool/AliasLine.h"

/// What a pass did; each outcome has one message and one exit status.
enum class HostsUpdate {
    Unreadable, ///< the file could not be loaded; nothing was written
    NotText,    ///< the file holds a NUL byte, so it is no 8-bit text; nothing was written
    Unchanged,  ///< the rebuilt bytes equal the loaded ones; nothing was written
    Updated,    ///< the rebuilt bytes differ and replaced the file's content
    Unwritable, ///< the rebuilt bytes differ but could not be built whole or saved; the file is as it was
};

/// Loads the file at `path` into `loaded`; unless that fails or the file holds a NUL byte, starts the
/// sockets and rebuilds the text: every line (split as SplitLines splits) after RewriteAliasLine, each
/// followed by "\r\n". Only when that differs from the loaded bytes is it built in `rebuilt` and saved;
/// a rebuild that cannot get the memory it needs saves nothing. Both buffers are the caller's (they may
/// draw blocks from anywhere); their content is replaced.
HostsUpdate UpdateHostsFile(const nxCore::String& path, nxCore::Buffer& loaded, nxCore::Buffer& rebuilt,
                            HostResolver resolve = ResolveHost);
