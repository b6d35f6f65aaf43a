// Command listdecode decodes an Endpoints listing (a file) into typed
// records of the members tarnwatch reads and turns it into one group per
// object (TCP port 8080), as one listing of the k8s source does; it prints
// one line of JSON:
//
//	doc_bytes   the size of the document
//	peak_bytes  how far the resident set rose during one listing
//	            (VmHWM after it, less VmRSS before it)
//	heap_bytes  the bytes that one listing allocated (runtime.MemStats)
//	mb_per_s    listings decoded per second for --seconds, in MB of text
package main

import (
	"bufio"
	"encoding/json"
	"flag"
	"fmt"
	"net"
	"os"
	"runtime"
	"runtime/debug"
	"strconv"
	"strings"
	"time"
)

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

type Endpoints struct {
	Metadata struct {
		Name string `json:"name"`
	} `json:"metadata"`
	Subsets []Subset `json:"subsets"`
}

type EndpointsList struct {
	Metadata struct {
		ResourceVersion string `json:"resourceVersion"`
	} `json:"metadata"`
	Items []Endpoints `json:"items"`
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

const port = 8080

func listing(doc []byte) ([]Group, error) {
	var list EndpointsList
	if err := json.Unmarshal(doc, &list); err != nil {
		return nil, err
	}
	groups := make([]Group, 0, len(list.Items))
	for _, item := range list.Items {
		g := Group{Name: item.Metadata.Name}
		for _, s := range item.Subsets {
			usable := false
			for _, p := range s.Ports {
				usable = usable || (p.Protocol == "TCP" && p.Port == port)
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
				g.Nodes = append(g.Nodes, Node{name, "http", port, ip})
			}
		}
		groups = append(groups, g)
	}
	return groups, nil
}

// status reads a figure of /proc/self/status, in bytes.
func status(key string) int64 {
	f, err := os.Open("/proc/self/status")
	if err != nil {
		return 0
	}
	defer f.Close()
	scanner := bufio.NewScanner(f)
	for scanner.Scan() {
		if fields := strings.Fields(scanner.Text()); len(fields) >= 2 && fields[0] == key+":" {
			kib, _ := strconv.ParseInt(fields[1], 10, 64)
			return kib * 1024
		}
	}
	return 0
}

func fail(err error) {
	fmt.Fprintln(os.Stderr, err)
	os.Exit(1)
}

func main() {
	seconds := flag.Float64("seconds", 3, "how long to decode for the speed")
	flag.Parse()
	if flag.NArg() != 1 {
		fmt.Fprintln(os.Stderr, "usage: listdecode [--seconds S] DOCUMENT.json")
		os.Exit(2)
	}
	doc, err := os.ReadFile(flag.Arg(0))
	if err != nil {
		fail(err)
	}

	// One listing from a settled heap, with the peak of the resident set
	// started again from where it stands.
	runtime.GC()
	debug.FreeOSMemory()
	if err := os.WriteFile("/proc/self/clear_refs", []byte("5"), 0); err != nil {
		fail(fmt.Errorf("cannot reset the peak resident set: %v", err))
	}
	before := status("VmRSS")
	var stats runtime.MemStats
	runtime.ReadMemStats(&stats)
	allocated := stats.TotalAlloc
	groups, err := listing(doc)
	if err != nil {
		fail(err)
	}
	peak := status("VmHWM") - before
	runtime.ReadMemStats(&stats)
	heap := stats.TotalAlloc - allocated
	runtime.KeepAlive(groups)

	listings := 0
	start := time.Now()
	for time.Since(start).Seconds() < *seconds {
		if _, err := listing(doc); err != nil {
			fail(err)
		}
		listings++
	}
	elapsed := time.Since(start).Seconds()
	fmt.Printf(`{"doc_bytes": %d, "peak_bytes": %d, "heap_bytes": %d, "mb_per_s": %.1f, "groups": %d}`+"\n",
		len(doc), peak, heap, float64(listings)*float64(len(doc))/elapsed/1e6, len(groups))
}
