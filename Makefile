# The commands of the README: `make run`, `make test` and `make package`. They install what
# they need.
.PHONY: run test package deps bench
run:
	@scripts/run-demo
test:
	@scripts/test
package:
	@scripts/package
deps:
	@scripts/install-deps
bench:
	@tools/bench/run
