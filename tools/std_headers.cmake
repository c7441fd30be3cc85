# The standard headers most of the code includes, precompiled once for the
# product's targets (the native build with clang, and the site's modules).
set(ZM_STD_HEADERS <algorithm> <array> <atomic> <cerrno> <charconv> <chrono> <condition_variable> <cstdint>
    <cstdio> <cstdlib> <cstring> <filesystem> <functional> <map> <memory> <mutex> <optional> <span> <string>
    <string_view> <system_error> <thread> <utility> <vector>)
