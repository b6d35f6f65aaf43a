// Command k8s does what tarnwatch's k8s source does, with Go's standard
// library: over TLS (trusting --cacert) it lists the Endpoints of a
// namespace, builds one group per object, renders the groups asked for with
// the file template to --nodefile, then holds a watch from the listing's
// resourceVersion and applies its events as they come, rendering again when
// a kept group changed. When the stream ends it lists and watches again.
package main

import (
	"bytes"
	"crypto/tls"
	"crypto/x509"
	"encoding/json"
	"errors"
	"flag"
	"fmt"
	"io"
	"net"
	"net/http"
	"net/url"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strings"
	"text/template"
	"time"
)

// The template that tarnwatch uses for files when none is given.
const fileTemplate = `# this was generated at: {{ .Time }}
# using command: "{{ .Command }}"

{{if .Err}}# node generation failed because an error occured: {{ FormatReplace (print .Err) "\n" "\n# " }}
{{ else }}{{ range $i, $grp := .List }}{{if $i}}
{{ end }}[{{ $grp.Name }}]
{{ if not $grp.Nodes}}# this cluster is empty
{{ else }}{{ range $j, $node := $grp.Nodes }}{{ $node.Name }} = {{ $node.Proto }}://{{ FormatIP $node.IP }}:{{ $node.Port }}
{{ end }}{{ end }}{{ end }}{{end}}`

// The members of the Endpoints objects that tarnwatch reads.
type EndpointAddress struct {
	IP        string `json:"ip"`
	TargetRef struct {
		Name string `json:"name"`
	} `json:"targetRef"`
}

type EndpointPort struct {
	Port     int    `json:"port"`
	Protocol string `json:"protocol"`
}

type Subset struct {
	Addresses []EndpointAddress `json:"addresses"`
	Ports     []EndpointPort    `json:"ports"`
}

type Metadata struct {
	Name            string `json:"name"`
	ResourceVersion string `json:"resourceVersion"`
}

type Endpoints struct {
	Metadata Metadata `json:"metadata"`
	Subsets  []Subset `json:"subsets"`
}

type EndpointsList struct {
	Metadata Metadata    `json:"metadata"`
	Items    []Endpoints `json:"items"`
}

type Event struct {
	Type   string    `json:"type"`
	Object Endpoints `json:"object"`
}

type Node struct {
	Name  string
	Proto string
	Port  int
	IP    net.IP
}

type Group struct {
	Name  string
	Nodes []Node
}

type Groups struct {
	List    []Group
	Err     error
	Time    time.Time
	Command string
}

type names []string

func (n *names) String() string     { return strings.Join(*n, ",") }
func (n *names) Set(v string) error { *n = append(*n, v); return nil }

func formatIP(ip net.IP) string {
	if ip.To4() == nil {
		return "[" + ip.String() + "]"
	}
	return ip.String()
}

// nodes are the addresses of the subsets that have a TCP port (the one
// asked for, or the first one when port is 0).
func nodes(subsets []Subset, proto string, port int) []Node {
	var out []Node
	for _, s := range subsets {
		wanted, usable := port, false
		for _, p := range s.Ports {
			if p.Protocol == "TCP" && (wanted == 0 || wanted == p.Port) {
				wanted, usable = p.Port, true
			}
		}
		if !usable {
			continue
		}
		for _, a := range s.Addresses {
			ip := net.ParseIP(a.IP)
			if ip == nil {
				continue
			}
			name := a.TargetRef.Name
			if name == "" {
				name = ip.String()
			}
			out = append(out, Node{name, proto, wanted, ip})
		}
	}
	return out
}

type source struct {
	client          *http.Client
	listURL         string
	token           string
	proto           string
	port            int
	wanted          map[string]bool
	groups          map[string][]Node // every object of the namespace
	last            []Group
	written         bool
	tmpl            *template.Template
	nodefile        string
	command         string
	resourceVersion string // of the listing
}

func (s *source) get(u string) (*http.Response, error) {
	req, err := http.NewRequest("GET", u, nil)
	if err != nil {
		return nil, err
	}
	req.Header.Set("Authorization", "bearer "+s.token)
	req.Header.Set("Accept", "application/json")
	resp, err := s.client.Do(req)
	if err != nil {
		return nil, err
	}
	if resp.StatusCode != http.StatusOK {
		resp.Body.Close()
		return nil, fmt.Errorf("GET %s: %s", u, resp.Status)
	}
	return resp, nil
}

func (s *source) list() error {
	resp, err := s.get(s.listURL)
	if err != nil {
		return err
	}
	defer resp.Body.Close()
	var list EndpointsList
	if err := json.NewDecoder(resp.Body).Decode(&list); err != nil {
		return err
	}
	s.groups = make(map[string][]Node, len(list.Items))
	for _, item := range list.Items {
		s.groups[item.Metadata.Name] = nodes(item.Subsets, s.proto, s.port)
	}
	s.resourceVersion = list.Metadata.ResourceVersion
	return s.render()
}

// watch applies the events of one watch stream until it ends.
func (s *source) watch() error {
	resp, err := s.get(s.listURL + "?watch=1&resourceVersion=" + url.QueryEscape(s.resourceVersion))
	if err != nil {
		return err
	}
	defer resp.Body.Close()
	decoder := json.NewDecoder(resp.Body)
	for {
		var event Event
		if err := decoder.Decode(&event); err != nil {
			if errors.Is(err, io.EOF) {
				return nil
			}
			return err
		}
		name := event.Object.Metadata.Name
		switch event.Type {
		case "ADDED", "MODIFIED":
			s.groups[name] = nodes(event.Object.Subsets, s.proto, s.port)
		case "DELETED":
			delete(s.groups, name)
		default:
			continue
		}
		if s.wanted[name] {
			if err := s.render(); err != nil {
				return err
			}
		}
	}
}

// render writes the groups asked for when they changed since the last
// write: to a file beside the output, synced, then renamed over it.
func (s *source) render() error {
	var kept []Group
	for name := range s.wanted {
		if n, ok := s.groups[name]; ok {
			kept = append(kept, Group{name, n})
		}
	}
	sort.Slice(kept, func(a, b int) bool { return kept[a].Name < kept[b].Name })
	if s.written && reflect.DeepEqual(kept, s.last) {
		return nil
	}
	var out bytes.Buffer
	if err := s.tmpl.Execute(&out, &Groups{List: kept, Time: time.Now(), Command: s.command}); err != nil {
		return err
	}
	tmp, err := os.CreateTemp(filepath.Dir(s.nodefile), ".nodes-")
	if err != nil {
		return err
	}
	defer os.Remove(tmp.Name())
	if _, err := tmp.Write(out.Bytes()); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Sync(); err != nil {
		tmp.Close()
		return err
	}
	if err := tmp.Close(); err != nil {
		return err
	}
	s.last, s.written = kept, true
	return os.Rename(tmp.Name(), s.nodefile)
}

func readTrimmed(path string) (string, error) {
	b, err := os.ReadFile(path)
	return strings.TrimSpace(string(b)), err
}

func main() {
	var groups names
	flag.Var(&groups, "group", "an Endpoints object to render (repeatable)")
	server := flag.String("server", "", "the API server's URL")
	cacert := flag.String("cacert", "", "the CA bundle to trust")
	tokenFile := flag.String("token", "", "the file of the bearer token")
	namespaceFile := flag.String("namespace", "", "the file of the namespace")
	nodefile := flag.String("nodefile", "", "the file to render the node list to")
	port := flag.Int("port", 0, "the TCP port to take (0: the first one)")
	flag.Parse()
	if *server == "" || *cacert == "" || *nodefile == "" || len(groups) == 0 {
		fmt.Fprintln(os.Stderr, "usage: k8s --server URL --cacert FILE --token FILE --namespace FILE "+
			"--nodefile FILE --group NAME...")
		os.Exit(2)
	}
	fail := func(err error) {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	pem, err := os.ReadFile(*cacert)
	if err != nil {
		fail(err)
	}
	pool := x509.NewCertPool()
	if !pool.AppendCertsFromPEM(pem) {
		fail(fmt.Errorf("%s: no certificate", *cacert))
	}
	token, err := readTrimmed(*tokenFile)
	if err != nil {
		fail(err)
	}
	namespace, err := readTrimmed(*namespaceFile)
	if err != nil {
		fail(err)
	}
	s := &source{
		client: &http.Client{Transport: &http.Transport{TLSClientConfig: &tls.Config{RootCAs: pool}}},
		listURL: strings.TrimRight(*server, "/") + "/api/v1/namespaces/" + url.PathEscape(namespace) +
			"/endpoints",
		token:    token,
		proto:    "http",
		port:     *port,
		wanted:   map[string]bool{},
		nodefile: *nodefile,
		command:  strings.Join(os.Args, " "),
		tmpl: template.Must(template.New("nodes").Funcs(template.FuncMap{
			"FormatIP":      formatIP,
			"FormatReplace": func(s, old, new string) string { return strings.ReplaceAll(s, old, new) },
		}).Parse(fileTemplate)),
	}
	for _, g := range groups {
		s.wanted[g] = true
	}
	for {
		if err := s.list(); err != nil {
			fmt.Fprintln(os.Stderr, err)
			time.Sleep(time.Second)
			continue
		}
		if err := s.watch(); err != nil {
			fmt.Fprintln(os.Stderr, err)
		}
	}
}
