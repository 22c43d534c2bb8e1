// Preparing file paths: environment expansion, joining in the library's forward-slash form, the system
// folder.
#pragma once

#include "core/text/String.h"

namespace nxCore {

/// `text` with every environment variable reference (a name between two percent signs) replaced by the
/// variable's value, by the platform's rules (Platform::ExpandVariables): references to variables that are
/// not set stay as written. Any length of expansion comes back whole. When the platform cannot expand,
/// or memory runs out, the text comes back unchanged. The argument is never changed.
String ExpandEnvironment(const String& text);

/// `relative` joined to `directory` and put in canonical form, with forward slashes: either separator is
/// accepted in both inputs; "." and ".." steps are resolved; a fully qualified `relative` replaces the
/// directory. Example: "C:\Windows\system32" and "drivers/etc/hosts" give
/// "C:/Windows/system32/drivers/etc/hosts"; on POSIX "/etc" and "hosts" give "/etc/hosts". The empty
/// String when the result would not fit in 259 characters. The arguments are never changed.
String CombinePath(const String& directory, const String& relative);

/// The system's hosts file: the system folder joined with the platform's relative path of it, in the
/// forward-slash form of CombinePath ("C:/Windows/system32/drivers/etc/hosts", "/etc/hosts").
String GetHostsFilePath();

/// The folder below which the system keeps its configuration, as the platform writes it (Windows:
/// "C:\Windows\system32", or the SystemRoot fallback when the shell cannot say; POSIX: "/etc").
String GetSystemFolder();

} // namespace nxCore
