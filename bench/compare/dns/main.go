// Command dns does what tarnwatch's dns source does, with Go's standard
// library: every interval it looks up each name given with --group, builds
// the node list and renders it with the file template to --nodefile, only
// when the list changed. With --once it makes one pass and ends.
//
// Run it with GODEBUG=netdns=go for Go's own resolver.
package main

import (
	"errors"
	"flag"
	"fmt"
	"net"
	"os"
	"path/filepath"
	"reflect"
	"sort"
	"strings"
	"sync"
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

// lookUp resolves every name at once, one goroutine per name; a name that
// does not exist is an empty group.
func lookUp(groups []string, proto string, port int) ([]Group, error) {
	list := make([]Group, len(groups))
	errs := make([]error, len(groups))
	var wg sync.WaitGroup
	for i, name := range groups {
		wg.Add(1)
		go func(i int, name string) {
			defer wg.Done()
			list[i].Name = name
			ips, err := net.LookupIP(name)
			var dnsErr *net.DNSError
			if errors.As(err, &dnsErr) && dnsErr.IsNotFound {
				return
			}
			if err != nil {
				errs[i] = err
				return
			}
			for _, ip := range ips {
				list[i].Nodes = append(list[i].Nodes, Node{ip.String(), proto, port, ip})
			}
		}(i, name)
	}
	wg.Wait()
	sort.SliceStable(list, func(a, b int) bool { return list[a].Name < list[b].Name })
	var failures []string
	for _, err := range errs {
		if err != nil {
			failures = append(failures, err.Error())
		}
	}
	if failures != nil {
		return list, errors.New(strings.Join(failures, "\n"))
	}
	return list, nil
}

// write renders the groups to a file beside path, syncs it and renames it
// over path, as tarnwatch does.
func write(tmpl *template.Template, path string, groups *Groups) error {
	tmp, err := os.CreateTemp(filepath.Dir(path), ".nodes-")
	if err != nil {
		return err
	}
	defer os.Remove(tmp.Name())
	if err := tmpl.Execute(tmp, groups); err != nil {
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
	return os.Rename(tmp.Name(), path)
}

func main() {
	var groups names
	flag.Var(&groups, "group", "a name to look up (repeatable)")
	every := flag.Duration("every", time.Minute, "time between two passes")
	once := flag.Bool("once", false, "make one pass and end")
	nodefile := flag.String("nodefile", "", "the file to render the node list to")
	proto := flag.String("proto", "http", "the protocol of each node")
	port := flag.Int("port", 80, "the port of each node")
	flag.Parse()
	if len(groups) == 0 || *nodefile == "" {
		fmt.Fprintln(os.Stderr, "usage: dns --nodefile FILE --group NAME... [--every D] [--once]")
		os.Exit(2)
	}
	tmpl := template.Must(template.New("nodes").Funcs(template.FuncMap{
		"FormatIP":      formatIP,
		"FormatReplace": func(s, old, new string) string { return strings.ReplaceAll(s, old, new) },
	}).Parse(fileTemplate))
	command := strings.Join(os.Args, " ")

	var last []Group
	first := true
	for {
		start := time.Now()
		list, err := lookUp(groups, *proto, *port)
		if err != nil {
			fmt.Fprintln(os.Stderr, err)
		}
		if first || err != nil || !reflect.DeepEqual(list, last) {
			current := &Groups{List: list, Err: err, Time: time.Now(), Command: command}
			if err := write(tmpl, *nodefile, current); err != nil {
				fmt.Fprintln(os.Stderr, err)
				os.Exit(1)
			}
			last, first = list, false
		}
		if *once {
			if err != nil {
				os.Exit(1)
			}
			return
		}
		time.Sleep(time.Until(start.Add(*every)))
	}
}
