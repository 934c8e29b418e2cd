# Sourced by the Windows test scripts that serve a local HTTPS origin (https.sh,
# installers_runtime.sh, e2e/update.sh): a throwaway CA and a certificate of it for one host name,
# and the start of the script's server (a Python program that imports test_origin.py and writes
# the port it listens on to ./port).

test_origin_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# make_test_certificates <CA's name> <host>: in the current folder, ca.key, ca.pem and ca.der (the
# form the user's ROOT store takes), and origin.key and origin.pem for <host>. ext.cnf, the
# certificate's extensions, stays for certificates of other kinds made after it.
make_test_certificates() {
  local ca_name=$1 host=$2
  openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=$ca_name" -keyout ca.key -out ca.pem \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign,cRLSign 2>/dev/null
  openssl req -newkey rsa:2048 -nodes -subj "/CN=$host" -keyout origin.key -out origin.csr 2>/dev/null
  printf 'subjectAltName=DNS:%s\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' "$host" >ext.cnf
  openssl x509 -req -in origin.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 -extfile ext.cnf \
    -out origin.pem 2>/dev/null
  openssl x509 -in ca.pem -outform DER -out ca.der
}

# start_test_server <name> <server script> [its arguments]: runs it in the background from the
# current folder, sets server_pid, and waits (at most 10 s) for its ./port; <name> says who failed.
start_test_server() {
  local name=$1
  shift
  PYTHONPATH="$test_origin_dir${PYTHONPATH:+:$PYTHONPATH}" python3 "$@" &
  server_pid=$!
  for _ in $(seq 1 100); do [[ -e port ]] && return 0; sleep 0.1; done
  echo "$name: the test origin did not start" >&2
  return 1
}
