#ifndef VV_TESTS_ALLOCATION_COUNTER_H
#define VV_TESTS_ALLOCATION_COUNTER_H

// Counts the heap allocations this process makes between StartCountingAllocations() and
// StopCountingAllocations(), whoever makes them: the test, the C library or a preloaded one.
void StartCountingAllocations();
long StopCountingAllocations();

#endif
