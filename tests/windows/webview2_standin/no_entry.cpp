// A WebView2Loader.dll without the loader's entry point, for the test of a broken loader.
extern "C" __declspec(dllexport) int NotTheLoaderEntryPoint() { return 0; }
