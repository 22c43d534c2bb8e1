// ScopedVariable: an environment variable of this process set or removed for the life of the object.
#pragma once

#include <string>

namespace nxTest {

/// Sets `name` to `value` (with null, removes it) and puts back what was there before on destruction.
/// `name` must outlive the object.
class ScopedVariable {
public:
    ScopedVariable(const char* name, const char* value);
    ~ScopedVariable();
    ScopedVariable(const ScopedVariable&) = delete;
    ScopedVariable& operator=(const ScopedVariable&) = delete;

private:
    void Set(const char* value);

    const char* Name;
    std::string Old;
    bool HadOld = false;
};

} // namespace nxTest
