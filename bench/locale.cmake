# Interface texts: tr() in English over the built-in keys and catalog texts,
# beside an std::unordered_map lookup of the same keys (goal: no slower).
tavrik_benchmark(locale_bench SOURCES ${CMAKE_CURRENT_LIST_DIR}/locale_bench.cpp DEPS tavrik_desktop_locale)
