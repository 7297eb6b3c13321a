// The translation unit that makes the test suites' precompiled header: it
// has no code of its own.
