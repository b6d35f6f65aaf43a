// Renders templates with Go's text/template over the test data of
// platform/template (test_data.h mirrors these declarations), for
// scripts/gen/template_cases.py, which writes the expected outputs of the
// table tests from what this prints.
//
// Input, one case a line: ROOT <tab> hex(TEMPLATE). Output, one line a case:
// 1 <tab> hex(OUTPUT) when it renders, 0 <tab> hex(ERROR) when parsing or
// rendering fails. The template is parsed as "t", as the C++ tests do.
package main

import (
	"bufio"
	"encoding/hex"
	"errors"
	"fmt"
	"os"
	"strings"
	"text/template"
	"time"
)

// Code is a named list of bytes that prints through String.
type Code []byte

// String gives the bytes as two hex digits each, joined by '-'; "<nil>" when
// empty.
func (c Code) String() string {
	if len(c) == 0 {
		return "<nil>"
	}
	var b strings.Builder
	for i, x := range c {
		if i > 0 {
			b.WriteByte('-')
		}
		fmt.Fprintf(&b, "%02x", x)
	}
	return b.String()
}

// Short is the code without its leading zero bytes when at most four remain,
// nil otherwise.
func (c Code) Short() Code {
	i := 0
	for i < len(c) && c[i] == 0 {
		i++
	}
	if len(c)-i > 4 || len(c)-i == 0 {
		return nil
	}
	return append(Code(nil), c[i:]...)
}

func (c Code) IsZero() bool {
	for _, x := range c {
		if x != 0 {
			return false
		}
	}
	return true
}

func (c Code) Equal(d Code) bool { return string(c) == string(d) }

type Item struct {
	Name, Kind string
	Count      uint64
	Code       Code
}

type Shelf struct {
	Name  string
	Items []Item
}

type Inventory struct {
	Shelves []Shelf
	Err     error
	Time    time.Time
	Note    string
}

type Size uint16

func (s Size) String() string { return fmt.Sprintf("size-%d", uint16(s)) }

type Data struct {
	Inv            *Inventory
	Item           Item
	PItem, NilItem *Item
	Int            int
	I8             int8
	I64            int64
	Neg            int
	Uint           uint64
	U8             uint8
	Float          float64
	F32            float32
	Str, Uni       string
	Empty          string
	True, False    bool
	Strs           []string
	Ints, NoInts   []int
	Bytes          []byte
	Map            map[string]int
	SMap           map[string]string
	IMap           map[int]string
	EmptyMap       map[string]int
	Err, NilErr    error
	Any, NilAny    interface{}
	Code, Code6    Code
	Time           time.Time
	Func           func(string) string
	Size           Size
	secret         int
}

func (d *Data) Method0() string                { return "M0" }
func (d *Data) Method1(i int) int              { return i * 2 }
func (d *Data) Method2(s string, i int) string { return fmt.Sprintf("%s=%d", s, i) }
func (d *Data) GetItem() *Item                 { return d.PItem }
func (d *Data) Pair(a, b uint64) uint64        { return a*10 + b }
func (d *Data) Variadic(s string, r ...string) string {
	return s + strings.Join(r, ",")
}
func (d *Data) MethodErr(fail bool) (string, error) {
	if fail {
		return "", errors.New("method failed")
	}
	return "ok", nil
}

var funcs = template.FuncMap{
	"add":     func(a, b int) int { return a + b },
	"fail":    func(s string) (string, error) { return "", errors.New(s) },
	"echo":    func(v interface{}) interface{} { return v },
	"join":    func(sep string, s ...string) string { return strings.Join(s, sep) },
	"u64":     func(u uint64) uint64 { return u + 1 },
	"nothing": func() interface{} { return nil },
	"item":    func(n Item) string { return n.Name },
	"pitem": func(n *Item) string {
		if n == nil {
			return "nil"
		}
		return n.Name
	},
	"anyerr": func(e error) string {
		if e == nil {
			return "nil"
		}
		return "err:" + e.Error()
	},
	"label": func(c Code) string {
		if len(c) == 0 {
			return "[none]"
		}
		if len(c) > 4 {
			return "[" + c.String() + "]"
		}
		return c.String()
	},
	"replace": strings.ReplaceAll,
}

func sampleInventory() *Inventory {
	return &Inventory{
		Shelves: []Shelf{
			{"tools", []Item{
				{"hammer", "steel", 80, Code{10, 0, 0, 1}},
				{"saw", "steel", 80, Code{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02}},
			}},
			{"empty", []Item{}},
		},
		Time: time.Unix(1714564987, 518600000).UTC(),
		Note: "/srv/stock/count --shelf tools --shelf empty",
	}
}

func sampleData() *Data {
	return &Data{
		Inv:      sampleInventory(),
		Item:     Item{"chisel", "wood", 443, Code{192, 168, 1, 10}},
		PItem:    &Item{"drill", "cordless", 5432, Code{0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 10, 0, 0, 9}},
		Int:      42,
		I8:       -8,
		I64:      1 << 40,
		Neg:      -17,
		Uint:     80,
		U8:       255,
		Float:    3.5,
		F32:      0.1,
		Str:      "hello",
		Uni:      "héllo wörld",
		True:     true,
		Strs:     []string{"a", "b", "c"},
		Ints:     []int{1, 2, 3},
		Bytes:    []byte("hi"),
		Map:      map[string]int{"one": 1, "two": 2, "three": 3},
		SMap:     map[string]string{"k": "v", "a": "<b>"},
		IMap:     map[int]string{1: "one", 2: "two", 10: "ten"},
		EmptyMap: map[string]int{},
		Err:      errors.New("boom\nsecond line"),
		Any:      3,
		Code:     Code{10, 0, 0, 1},
		Code6:    Code{0x20, 0x01, 0x0d, 0xb8, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0x02},
		Time:     time.Unix(1714564987, 518600000).UTC(),
		Func:     strings.ToUpper,
		Size:     8080,
		secret:   7,
	}
}

func root(name string) interface{} {
	switch name {
	case "data":
		return sampleData()
	case "inventory":
		return sampleInventory()
	case "inventoryerr":
		inv := sampleInventory()
		inv.Err = errors.New("line one\nline two\nline three")
		return inv
	case "inventorynone":
		inv := sampleInventory()
		inv.Shelves = nil
		return inv
	case "int":
		return 7
	case "nil":
		return nil
	}
	panic("unknown root " + name)
}

func run(rootName, text string) (bool, string) {
	t, err := template.New("t").Funcs(funcs).Parse(text)
	if err != nil {
		return false, err.Error()
	}
	var b strings.Builder
	if err := t.Execute(&b, root(rootName)); err != nil {
		return false, err.Error()
	}
	return true, b.String()
}

func main() {
	in := bufio.NewScanner(os.Stdin)
	in.Buffer(make([]byte, 1<<20), 1<<24)
	out := bufio.NewWriter(os.Stdout)
	defer out.Flush()
	for in.Scan() {
		rootName, hexText, ok := strings.Cut(in.Text(), "\t")
		if !ok {
			panic("bad input line")
		}
		text, err := hex.DecodeString(hexText)
		if err != nil {
			panic(err)
		}
		renders, result := run(rootName, string(text))
		flag := "0"
		if renders {
			flag = "1"
		}
		fmt.Fprintf(out, "%s\t%s\n", flag, hex.EncodeToString([]byte(result)))
	}
}
