// The target that builds a shared precompiled header compiles nothing of its own; an executable
// one still has to link.
int main() { return 0; }
