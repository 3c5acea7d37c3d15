// A stand-in relay for the relay client's tests, and a reference client for
// its benchmark, both on quic-go: an independent QUIC and TLS 1.3 stack.
// The real relay is the maker's service; this one speaks the same protocol
// (ALPN "varu-relay/1", 4-byte big-endian length frames of JSON messages,
// guest streams that start with an Open frame, datagrams with a 5-byte
// header) and behaves as its command line and standard input say.
//
//	relay serve [flags]   prints {"quic":..,"tcp":..,"udp":..,"fingerprint":..,
//	                      "ca_fingerprint":..,"ca_file":..} once listening, then
//	                      one event per line; reads commands from standard input
//	                      and ends when it closes.
//	relay client [flags]  the reference client: greets a relay and carries its
//	                      guests to the targets; prints "ready" once accepted.
package main

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/sha256"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/binary"
	"encoding/hex"
	"encoding/json"
	"encoding/pem"
	"errors"
	"flag"
	"fmt"
	"io"
	"math/big"
	"net"
	"os"
	"path/filepath"
	"strings"
	"sync"
	"time"

	quic "github.com/lucas-clemente/quic-go"
)

const alpn = "varu-relay/1"

var out = struct {
	sync.Mutex
	w *bufio.Writer
}{w: bufio.NewWriter(os.Stdout)}

func emit(format string, args ...interface{}) {
	out.Lock()
	defer out.Unlock()
	fmt.Fprintf(out.w, format+"\n", args...)
	out.w.Flush()
}

// ---- frames ----

func writeFrame(w io.Writer, body []byte) error {
	buf := make([]byte, 4+len(body))
	binary.BigEndian.PutUint32(buf, uint32(len(body)))
	copy(buf[4:], body)
	_, err := w.Write(buf)
	return err
}

func writeMessage(w io.Writer, m map[string]interface{}) error {
	body, _ := json.Marshal(m)
	return writeFrame(w, body)
}

func readFrame(r io.Reader) ([]byte, error) {
	var n [4]byte
	if _, err := io.ReadFull(r, n[:]); err != nil {
		return nil, err
	}
	size := binary.BigEndian.Uint32(n[:])
	if size > 65536 {
		return nil, errors.New("frame too large")
	}
	body := make([]byte, size)
	_, err := io.ReadFull(r, body)
	return body, err
}

// ---- certificates ----

type certs struct {
	tls           tls.Certificate
	fingerprint   string
	caFingerprint string
	caFile        string
}

func fingerprintOf(der []byte) string {
	sum := sha256.Sum256(der)
	return hex.EncodeToString(sum[:])
}

func makeCert(template, parent *x509.Certificate, pub, signer interface{}) []byte {
	der, err := x509.CreateCertificate(rand.Reader, template, parent, pub, signer)
	if err != nil {
		panic(err)
	}
	return der
}

// kind: self (localhost and 127.0.0.1), expired, othername (other.example),
// ca (a CA and a server certificate it signed for localhost and 127.0.0.1).
func makeCerts(kind, dir string) certs {
	key, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
	now := time.Now()
	leaf := &x509.Certificate{
		SerialNumber: big.NewInt(2),
		Subject:      pkix.Name{CommonName: "stand-in relay"},
		NotBefore:    now.Add(-time.Hour),
		NotAfter:     now.Add(24 * time.Hour),
		KeyUsage:     x509.KeyUsageDigitalSignature,
		ExtKeyUsage:  []x509.ExtKeyUsage{x509.ExtKeyUsageServerAuth},
		DNSNames:     []string{"localhost"},
		IPAddresses:  []net.IP{net.ParseIP("127.0.0.1")},
	}
	switch kind {
	case "expired":
		leaf.NotBefore = now.Add(-48 * time.Hour)
		leaf.NotAfter = now.Add(-24 * time.Hour)
	case "othername":
		leaf.DNSNames = []string{"other.example"}
		leaf.IPAddresses = nil
	}
	var c certs
	if kind == "ca" {
		caKey, _ := ecdsa.GenerateKey(elliptic.P256(), rand.Reader)
		ca := &x509.Certificate{
			SerialNumber:          big.NewInt(1),
			Subject:               pkix.Name{CommonName: "stand-in relay CA"},
			NotBefore:             now.Add(-time.Hour),
			NotAfter:              now.Add(24 * time.Hour),
			KeyUsage:              x509.KeyUsageCertSign | x509.KeyUsageDigitalSignature,
			BasicConstraintsValid: true,
			IsCA:                  true,
		}
		caDer := makeCert(ca, ca, &caKey.PublicKey, caKey)
		caCert, _ := x509.ParseCertificate(caDer)
		leafDer := makeCert(leaf, caCert, &key.PublicKey, caKey)
		c.tls = tls.Certificate{Certificate: [][]byte{leafDer, caDer}, PrivateKey: key}
		c.fingerprint = fingerprintOf(leafDer)
		c.caFingerprint = fingerprintOf(caDer)
		c.caFile = filepath.Join(dir, "ca.pem")
		pemBytes := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: caDer})
		if err := os.WriteFile(c.caFile, pemBytes, 0o644); err != nil {
			panic(err)
		}
		return c
	}
	der := makeCert(leaf, leaf, &key.PublicKey, key)
	c.tls = tls.Certificate{Certificate: [][]byte{der}, PrivateKey: key}
	c.fingerprint = fingerprintOf(der)
	return c
}

// ---- the relay ----

type share struct {
	conn    quic.Connection
	control quic.Stream
	wmu     sync.Mutex // the control stream's writes
}

func (s *share) send(m map[string]interface{}) {
	s.wmu.Lock()
	defer s.wmu.Unlock()
	_ = writeMessage(s.control, m)
}

type relay struct {
	answers  []string
	stop     string
	tcpKind  string
	tcpName  string
	udpIndex int

	mu       sync.Mutex
	attempts int
	current  *share
	nextID   uint64
	flows    map[uint32]*net.UDPAddr
	flowOf   map[string]uint32
	udp      *net.UDPConn
}

func (r *relay) answerFor(n int) string {
	if n < len(r.answers) {
		return r.answers[n]
	}
	return r.answers[len(r.answers)-1]
}

func (r *relay) serveConn(conn quic.Connection) {
	r.mu.Lock()
	attempt := r.attempts
	r.attempts++
	r.mu.Unlock()
	emit("conn %d", attempt)
	ctx := context.Background()
	control, err := conn.AcceptStream(ctx)
	if err != nil {
		return
	}
	body, err := readFrame(control)
	if err != nil {
		return
	}
	emit("hello %s", body)
	answer := r.answerFor(attempt)
	s := &share{conn: conn, control: control}
	switch {
	case answer == "ready":
		code := fmt.Sprintf("code%d", attempt)
		// Live before the client hears of it, so that its first guest finds it.
		r.mu.Lock()
		r.current = s
		r.mu.Unlock()
		s.send(map[string]interface{}{"type": "ready", "code": code, "host": "play.example", "domain": "share.example",
			"minecraft_port": 25565, "udp": map[string]int{"voice": 24454}, "http_base": "https://" + code + ".share.example"})
	case strings.HasPrefix(answer, "error:"):
		parts := strings.SplitN(answer, ":", 3)
		s.send(map[string]interface{}{"type": "error", "code": parts[1], "message": parts[2]})
		return
	case strings.HasPrefix(answer, "close1:"):
		conn.CloseWithError(1, strings.TrimPrefix(answer, "close1:"))
		return
	case answer == "guest-first":
		s.send(map[string]interface{}{"type": "guest", "id": 1, "kind": "minecraft", "peer": "203.0.113.9:5000", "state": "open"})
		return
	case answer == "stop-first":
		s.send(map[string]interface{}{"type": "stop"})
		return
	case answer == "end":
		control.Close()
		return
	case answer == "silent":
		return
	}
	for {
		body, err := readFrame(control)
		if err != nil {
			return
		}
		var m map[string]interface{}
		_ = json.Unmarshal(body, &m)
		if m["type"] == "stop" {
			emit("stop")
			if r.stop == "close" {
				conn.CloseWithError(0, "")
			}
		}
	}
}

func (r *relay) live() *share {
	r.mu.Lock()
	defer r.mu.Unlock()
	return r.current
}

// One public TCP connection becomes one stream that starts with Open.
func (r *relay) serveGuest(c net.Conn) {
	defer c.Close()
	s := r.live()
	if s == nil {
		return
	}
	r.mu.Lock()
	r.nextID++
	id := r.nextID
	r.mu.Unlock()
	peer := c.RemoteAddr().String()
	stream, err := s.conn.OpenStreamSync(context.Background())
	if err != nil {
		return
	}
	s.send(map[string]interface{}{"type": "guest", "id": id, "kind": r.tcpKind, "peer": peer, "state": "open"})
	open := map[string]interface{}{"type": "open", "id": id, "kind": r.tcpKind, "peer": peer}
	if r.tcpName != "" {
		open["target"] = r.tcpName
	}
	_ = writeMessage(stream, open)
	tcp := c.(*net.TCPConn)
	done := make(chan struct{}, 2)
	go func() {
		io.Copy(stream, tcp)
		stream.Close()
		done <- struct{}{}
	}()
	go func() {
		_, err := io.Copy(tcp, stream)
		var se *quic.StreamError
		if errors.As(err, &se) {
			emit("stream-reset %d", se.ErrorCode)
		}
		tcp.CloseWrite()
		done <- struct{}{}
	}()
	<-done
	<-done
	s.send(map[string]interface{}{"type": "guest", "id": id, "kind": r.tcpKind, "peer": peer, "state": "closed"})
}

// A stream of the command's making: its first frame's body as given (or,
// silent, the start of a length and nothing more), then the client's
// answer reported.
func (r *relay) openStream(body string, silent bool) {
	s := r.live()
	if s == nil {
		emit("no-share")
		return
	}
	stream, err := s.conn.OpenStreamSync(context.Background())
	if err != nil {
		emit("open-failed %v", err)
		return
	}
	if silent {
		// Two bytes of a length, so that the stream reaches the client, then nothing.
		_, _ = stream.Write([]byte{0, 0})
	} else {
		_ = writeFrame(stream, []byte(body))
	}
	buf := make([]byte, 4096)
	_, err = stream.Read(buf)
	var se *quic.StreamError
	if errors.As(err, &se) {
		emit("stream-reset %d", se.ErrorCode)
		return
	}
	emit("stream-answer %v", err)
}

func (r *relay) datagrams(s *share) {
	for {
		d, err := s.conn.ReceiveMessage()
		if err != nil {
			return
		}
		if len(d) < 5 {
			continue
		}
		flow := binary.BigEndian.Uint32(d[1:5])
		r.mu.Lock()
		to := r.flows[flow]
		r.mu.Unlock()
		if to != nil {
			r.udp.WriteToUDP(d[5:], to)
			continue
		}
		emit("dgram-in %s", hex.EncodeToString(d))
	}
}

func (r *relay) publicUDP() {
	buf := make([]byte, 65535)
	for {
		n, from, err := r.udp.ReadFromUDP(buf)
		if err != nil {
			return
		}
		s := r.live()
		if s == nil {
			continue
		}
		r.mu.Lock()
		flow, ok := r.flowOf[from.String()]
		if !ok {
			flow = uint32(len(r.flowOf) + 1)
			r.flowOf[from.String()] = flow
			r.flows[flow] = from
		}
		r.mu.Unlock()
		d := make([]byte, 5+n)
		d[0] = byte(r.udpIndex)
		binary.BigEndian.PutUint32(d[1:5], flow)
		copy(d[5:], buf[:n])
		s.conn.SendMessage(d)
	}
}

func (r *relay) commands() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<20)
	for in.Scan() {
		line := in.Text()
		cmd, arg, _ := strings.Cut(line, " ")
		s := r.live()
		switch cmd {
		case "takeover":
			if s != nil {
				s.conn.CloseWithError(2, "taken over")
			}
		case "drop":
			if s != nil {
				s.conn.CloseWithError(0, "")
			}
		case "frame":
			if s != nil {
				s.wmu.Lock()
				_ = writeFrame(s.control, []byte(arg))
				s.wmu.Unlock()
			}
		case "open":
			go r.openStream(arg, false)
		case "open-silent":
			go r.openStream("", true)
		case "dgram":
			if s != nil {
				d, _ := hex.DecodeString(arg)
				s.conn.SendMessage(d)
			}
		}
		emit("done %s", cmd)
	}
	os.Exit(0)
}

func quicConfig() *quic.Config {
	return &quic.Config{EnableDatagrams: true, MaxIdleTimeout: 30 * time.Second, KeepAlivePeriod: 10 * time.Second,
		MaxIncomingStreams: 1024, InitialStreamReceiveWindow: 1 << 20, MaxStreamReceiveWindow: 16 << 20,
		InitialConnectionReceiveWindow: 8 << 20, MaxConnectionReceiveWindow: 24 << 20}
}

func serve(args []string) {
	fs := flag.NewFlagSet("serve", flag.ExitOnError)
	cert := fs.String("cert", "self", "self, expired, othername or ca")
	dir := fs.String("dir", os.TempDir(), "where the CA file goes")
	answers := fs.String("answers", "ready", "the answer to each connection's Hello, comma-separated; the last repeats")
	stop := fs.String("stop", "close", "close or ignore")
	kind := fs.String("tcp-kind", "minecraft", "the kind of the public TCP port's Open frames")
	name := fs.String("tcp-target", "", "the target name of those Open frames")
	index := fs.Int("udp-index", 0, "the target index of the public UDP port's datagrams")
	fs.Parse(args)

	c := makeCerts(*cert, *dir)
	r := &relay{answers: strings.Split(*answers, ","), stop: *stop, tcpKind: *kind, tcpName: *name, udpIndex: *index,
		flows: map[uint32]*net.UDPAddr{}, flowOf: map[string]uint32{}}
	tlsConf := &tls.Config{Certificates: []tls.Certificate{c.tls}, NextProtos: []string{alpn}, MinVersion: tls.VersionTLS13}
	listener, err := quic.ListenAddr("127.0.0.1:0", tlsConf, quicConfig())
	if err != nil {
		panic(err)
	}
	tcp, err := net.Listen("tcp", "127.0.0.1:0")
	if err != nil {
		panic(err)
	}
	r.udp, err = net.ListenUDP("udp", &net.UDPAddr{IP: net.ParseIP("127.0.0.1")})
	if err != nil {
		panic(err)
	}
	ports, _ := json.Marshal(map[string]interface{}{
		"quic": listener.Addr().(*net.UDPAddr).Port, "tcp": tcp.Addr().(*net.TCPAddr).Port,
		"udp": r.udp.LocalAddr().(*net.UDPAddr).Port, "fingerprint": c.fingerprint,
		"ca_fingerprint": c.caFingerprint, "ca_file": c.caFile})
	emit("%s", ports)
	go r.commands()
	go r.publicUDP()
	go func() {
		for {
			g, err := tcp.Accept()
			if err != nil {
				return
			}
			go r.serveGuest(g)
		}
	}()
	for {
		conn, err := listener.Accept(context.Background())
		if err != nil {
			return
		}
		go r.datagrams(&share{conn: conn})
		go r.serveConn(conn)
	}
}

// ---- the reference client ----

func client(args []string) {
	fs := flag.NewFlagSet("client", flag.ExitOnError)
	address := fs.String("relay", "", "host:port of the relay")
	pin := fs.String("fingerprint", "", "the relay certificate's SHA-256")
	minecraft := fs.String("minecraft", "", "the Minecraft target")
	udpTarget := fs.String("udp", "", "the one UDP target")
	fs.Parse(args)

	tlsConf := &tls.Config{NextProtos: []string{alpn}, MinVersion: tls.VersionTLS13, InsecureSkipVerify: true,
		VerifyPeerCertificate: func(raw [][]byte, _ [][]*x509.Certificate) error {
			if len(raw) == 0 || fingerprintOf(raw[0]) != *pin {
				return errors.New("the relay's certificate isn't the pinned one")
			}
			return nil
		}}
	conn, err := quic.DialAddr(*address, tlsConf, quicConfig())
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	control, err := conn.OpenStreamSync(context.Background())
	if err != nil {
		os.Exit(1)
	}
	udp := []string{}
	if *udpTarget != "" {
		udp = []string{"voice"}
	}
	_ = writeMessage(control, map[string]interface{}{"type": "hello", "version": 1, "token": "bench", "udp": udp, "http": []string{}})
	if _, err := readFrame(control); err != nil {
		os.Exit(1)
	}
	emit("ready")
	go func() {
		for {
			if _, err := readFrame(control); err != nil {
				return
			}
		}
	}()
	if *udpTarget != "" {
		go func() {
			to, _ := net.ResolveUDPAddr("udp", *udpTarget)
			flows := map[uint32]*net.UDPConn{}
			for {
				d, err := conn.ReceiveMessage()
				if err != nil {
					return
				}
				if len(d) < 5 || d[0] != 0 {
					continue
				}
				id := binary.BigEndian.Uint32(d[1:5])
				f := flows[id]
				if f == nil {
					f, err = net.DialUDP("udp", &net.UDPAddr{IP: net.ParseIP("127.0.0.1")}, to)
					if err != nil {
						continue
					}
					flows[id] = f
					go func(f *net.UDPConn, id uint32) {
						buf := make([]byte, 65535)
						for {
							n, err := f.Read(buf)
							if err != nil {
								return
							}
							a := make([]byte, 5+n)
							binary.BigEndian.PutUint32(a[1:5], id)
							copy(a[5:], buf[:n])
							conn.SendMessage(a)
						}
					}(f, id)
				}
				f.Write(d[5:])
			}
		}()
	}
	go func() {
		io.Copy(io.Discard, os.Stdin)
		conn.CloseWithError(0, "")
		os.Exit(0)
	}()
	for {
		stream, err := conn.AcceptStream(context.Background())
		if err != nil {
			return
		}
		go func(stream quic.Stream) {
			if _, err := readFrame(stream); err != nil {
				stream.CancelRead(1)
				stream.CancelWrite(1)
				return
			}
			c, err := net.DialTimeout("tcp", *minecraft, 5*time.Second)
			if err != nil {
				stream.CancelRead(1)
				stream.CancelWrite(1)
				return
			}
			tcp := c.(*net.TCPConn)
			tcp.SetNoDelay(true)
			done := make(chan struct{}, 2)
			go func() {
				buf := make([]byte, 65536)
				io.CopyBuffer(stream, tcp, buf)
				stream.Close()
				done <- struct{}{}
			}()
			go func() {
				buf := make([]byte, 65536)
				io.CopyBuffer(tcp, stream, buf)
				tcp.CloseWrite()
				done <- struct{}{}
			}()
			<-done
			<-done
			tcp.Close()
		}(stream)
	}
}

func main() {
	if len(os.Args) < 2 {
		fmt.Fprintln(os.Stderr, "usage: relay serve|client [flags]")
		os.Exit(2)
	}
	switch os.Args[1] {
	case "serve":
		serve(os.Args[2:])
	case "client":
		client(os.Args[2:])
	default:
		fmt.Fprintln(os.Stderr, "usage: relay serve|client [flags]")
		os.Exit(2)
	}
}
