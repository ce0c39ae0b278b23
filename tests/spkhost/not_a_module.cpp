// A shared library without the module's descriptor: spkhost must refuse it as a module. Built by
// the project so that it exists for every target the tests run on.
extern "C" int spk_not_a_module(void) {
    return 0;
}
