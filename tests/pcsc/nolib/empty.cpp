// Stands in for libpcsclite.so.1 without any of its calls: the WinSCard stand-in must then
// report that no smart-card service is there.
extern "C" {
__attribute__((visibility("default"))) int pcsc_test_not_pcsclite = 0;
}
