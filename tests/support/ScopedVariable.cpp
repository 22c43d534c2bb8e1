// ScopedVariable: an environment variable of this process set or removed for the life of the object.
#include "tests/support/ScopedVariable.h"

#include <cstdlib>

namespace nxTest {

ScopedVariable::ScopedVariable(const char* name, const char* value) : Name(name) {
    if (const char* old = std::getenv(name)) {
        Old = old;
        HadOld = true;
    }
    Set(value);
}

ScopedVariable::~ScopedVariable() {
    Set(HadOld ? Old.c_str() : nullptr);
}

// Windows removes a variable that is set to the empty text.
void ScopedVariable::Set(const char* value) {
#ifdef _WIN32
    _putenv_s(Name, value ? value : "");
#else
    if (value)
        setenv(Name, value, 1);
    else
        unsetenv(Name);
#endif
}

} // namespace nxTest
