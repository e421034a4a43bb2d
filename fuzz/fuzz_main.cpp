// The libFuzzer program of a target: the engine brings main().
