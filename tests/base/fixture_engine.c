/* A C function with a fixed result, 42, that library-binding tests look up. */
int fixture_answer(void) { return 42; }
