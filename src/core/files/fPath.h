// Path texts of the file layer: roots, joining, "." and ".." folding, variable
// expansion, splitting and the 16-bit form for the wide-character calls.
// "\" and "/" both separate on input; every separator written here is "\".
// Results hold at most 32766 characters; the work is pure text, except that
// NormalisePath, MakeAbsolutePath and MakeWidePath read the current directory.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/runtime/fString.h"
#include "core/runtime/fWString.h"

constexpr uint32_t kPathScratchSize = 0x7FFF;
constexpr uint32_t kPathMaxLength = kPathScratchSize - 1;

enum PathFlags : uint32_t {
  kPathFoldStrict = 1,   // "." and ".." folded; climbing out of the text empties it
  kPathExpand = 2,       // $NAME and ${NAME} from the process environment
  kPathNormalise = 4,    // made absolute against the current directory
  kPathFoldLenient = 8,  // as strict, but leading ".." of relative paths stay
};

inline bool IsPathSeparator(char c) { return c == '\\' || c == '/'; }
bool IsUncPath(const char* path);
bool IsAbsolutePath(const char* path);
bool IsAbsolutePathString(const fString& path);

// Joins base and path (an absolute path replaces the base), then applies the
// flags in the order expand, normalise, strict fold, lenient fold. Returns the
// output's length; null arguments give 0 and an empty output.
uint32_t PathCombine(const char* base, const char* path, char* out, uint32_t size, uint32_t flags);
fString PathCombineString(const fString& base, const fString& path, uint32_t flags);
fString CanonicalisePathStrict(const fString& path);
fString CanonicalisePathLenient(const fString& path);

uint32_t ExpandEnvironmentVariables(const char* source, char* out, uint32_t size);
uint32_t NormalisePath(const char* path, char* out, uint32_t size);
fString MakeAbsolutePath(const fString& path);

bool SplitUncRoot(const char* path, char* root, uint32_t rootSize, char* rest, uint32_t restSize);
bool SplitDriveRoot(const char* path, char* root, uint32_t rootSize, char* rest, uint32_t restSize);
bool SplitDriveRootString(const fString& path, fString* root, fString* rest);
bool SplitPathString(const fString& path, fString* directory, fString* name);
uint32_t ParentDirectory(const char* path, char* out, uint32_t size);
fString FileNameOfPath(const fString& path);
uint32_t CommonPathPrefix(const char* a, const char* b, char* out, uint32_t size);
int32_t PathExtensionIndex(const fString& path);
fString PathExtension(const fString& path);

int32_t FindAnyOf(const char* text, int32_t start, int32_t end, const char* set);
int32_t ReverseFindAnyOf(const char* text, int32_t last, const char* set);
int32_t FindTextNoCase(const char* text, int32_t start, const char* needle);
int32_t ReverseFindText(const char* text, int32_t lastStart, const char* needle);

// Paths of 32766 characters and more get the "\\?\" (or "\\?\UNC\") prefix;
// a long relative path is made absolute instead.
fWString MakeWidePath(const char* path);
fWString MakeWidePathFromString(const fString& path);
// The path as this machine's file system names it, whole from the root
// (separators, the case of existing folders, the drive's root), for telling a
// person which file is meant; a path that names no place here comes back as
// it was.
fString MakeHostPathFromString(const fString& path);
