// A pinned module stays loaded after its last dlclose; an unpinned one goes.
#include <dlfcn.h>

#include <gtest/gtest.h>

namespace {

bool loaded(const char* path) {
    void* handle = dlopen(path, RTLD_NOW | RTLD_NOLOAD);
    if (handle) dlclose(handle);
    return handle != nullptr;
}

TEST(ModulePin, APinnedModuleOutlivesItsLastClose) {
    void* handle = dlopen(PIN_PROBE, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    auto probe = reinterpret_cast<bool (*)()>(dlsym(handle, "probe_pin"));
    ASSERT_NE(nullptr, probe);
    EXPECT_TRUE(probe());
    EXPECT_TRUE(probe()) << "pinning twice is fine";
    dlclose(handle);
    EXPECT_TRUE(loaded(PIN_PROBE));
}

TEST(ModulePin, WithoutThePinTheModuleGoes) {
    void* handle = dlopen(PIN_PROBE_CONTROL, RTLD_NOW | RTLD_LOCAL);
    ASSERT_NE(nullptr, handle) << dlerror();
    dlclose(handle);
    EXPECT_FALSE(loaded(PIN_PROBE_CONTROL));
}

}  // namespace
