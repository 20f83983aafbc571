// A gh that only exists: discovery asks whether `gh --version` can be started, so the self-test
// program's discovery case finds this one on a Windows PATH, where no real gh is installed.
int main() {
  return 0;
}
