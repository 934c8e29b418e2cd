# The two commands of the README: `make run` and `make test`. Both install what they need.
.PHONY: run test deps bench
run:
	@scripts/run-demo
test:
	@scripts/test
deps:
	@scripts/install-deps
bench:
	@tools/bench/run
