// Paths in the Windows form: joining a folder with a relative path and resolving "." and ".." steps.
//
// Every function here takes and gives backslash-separated text, as the Windows shell functions do; the
// library's forward-slash form is made above this layer. Results live in caller buffers of MaxPath bytes.
#pragma once

namespace nxCore::Platform {

/// Bytes of a path buffer, terminator included (the Windows MAX_PATH): a path has at most 259 characters.
inline constexpr int MaxPath = 260;

/// Joins `directory` and `relative` and puts the result in canonical form (see CanonicalizePath), into
/// `result` of MaxPath bytes. A `relative` with a drive ("D:\x", "D:x") or a UNC name ("\\server\share")
/// replaces the directory; one that starts with a single backslash replaces all of the directory but its
/// root ("C:\a" and "\x" give "C:\x"); an empty one gives the directory alone. Returns false with `result`
/// empty when an input or the result does not fit in MaxPath bytes. Null inputs count as empty.
/// Windows: PathCombineA; POSIX: PathRules::Join.
bool JoinPath(const char* directory, const char* relative, char* result);

/// The canonical form of `path` into `result` of MaxPath bytes: "." steps removed, each ".." step removes
/// the step before it and never climbs above the root ("C:\", "\", or a UNC server "\\server\"). Doubled
/// separators and a trailing separator stay. The empty path gives "\". Returns false with `result` empty
/// when `path` does not fit in MaxPath bytes. Windows: PathCanonicalizeA; POSIX: PathRules::Canonicalize.
bool CanonicalizePath(const char* path, char* result);

/// The same rules written out in portable code: the POSIX backend's implementation. They are compiled on
/// both platforms so that tests can hold them against the Windows shell's own results.
///
/// Where the shell's results are not a rule anyone relies on, these choose a consistent one: a relative
/// path keeps the ".." steps it cannot resolve ("a\..\..\b" gives "..\b"), a relative path that resolves
/// to nothing gives ".", a final "." step goes like any other ("C:\a\." gives "C:\a"), and steps that leave a
/// drive alone give its root ("C:.\\." and "x\..\C:" give "C:\").
namespace PathRules {
bool Join(const char* directory, const char* relative, char* result);
bool Canonicalize(const char* path, char* result);
} // namespace PathRules

} // namespace nxCore::Platform
