// The hosts page's state: the loaded entries, the entry form, the three dialogs and the
// password gate in front of every change.
import { useCallback, useEffect, useRef, useState } from "react";
import { hostsActions } from "@/lib/hosts-actions";
import {
  buildHostEntry,
  EMPTY_HOST_FORM,
  formOfEntry,
  heldHostsPassword,
  type HostChange,
  hostFormProblem,
  type HostForm,
  runHostChange,
} from "@/lib/hosts-page";
import { pageConsole } from "@/lib/page-console";
import { toast } from "@/lib/toast";
import type { ServiceData } from "@/types/records";
import type { HostEntry } from "@/types/web";

function usePasswordGate(begin: () => void, end: () => void) {
  const [open, setOpen] = useState(false);
  const [text, setText] = useState("");
  const pending = useRef<HostChange | undefined>(undefined);

  const run = async (change: HostChange, password: string) => {
    begin();
    try {
      const outcome = await runHostChange(change, password);
      pending.current = outcome === "rejected" ? change : undefined;
      setText("");
      if (outcome === "rejected") setOpen(true);
    } finally {
      end();
    }
  };

  const request = (change: HostChange) => {
    const held = heldHostsPassword();
    if (held !== undefined) {
      void run(change, held);
      return;
    }
    pending.current = change;
    setText("");
    setOpen(true);
  };

  /** Enter in the field keeps the dialog open when the field is empty; the button closes it. */
  const confirm = (viaEnter: boolean) => {
    if (text.trim() === "") {
      toast.error("请输入密码");
      if (!viaEnter) setOpen(false);
      return;
    }
    setOpen(false);
    const change = pending.current;
    if (change) void run(change, text);
  };

  const cancel = () => {
    setText("");
    pending.current = undefined;
    setOpen(false);
  };

  return { open, text, setText, request, confirm, cancel };
}

export function useHostsPage(serviceData: ServiceData) {
  const active = serviceData.status === "active";
  const [hosts, setHosts] = useState<HostEntry[]>([]);
  const [busyCount, setBusyCount] = useState(0);
  const begin = useCallback(() => setBusyCount((n) => n + 1), []);
  const end = useCallback(() => setBusyCount((n) => n - 1), []);
  const [editing, setEditing] = useState<HostEntry | undefined>(undefined);
  const [form, setForm] = useState<HostForm>(EMPTY_HOST_FORM);
  const [entryOpen, setEntryOpen] = useState(false);
  const [clearOpen, setClearOpen] = useState(false);
  const gate = usePasswordGate(begin, end);

  const load = useCallback(async () => {
    begin();
    try {
      const reply = await hostsActions.getHosts();
      const list = reply.success ? reply.data?.hosts : undefined;
      if (list) setHosts(list);
      else toast.error(`加载 hosts 失败: ${reply.message || "未知错误"}`);
    } catch (error) {
      pageConsole.error("加载 hosts 失败:", error);
      toast.error("加载 hosts 失败");
    } finally {
      end();
    }
  }, [begin, end]);

  useEffect(() => {
    if (active) void load();
  }, [active, serviceData.id, load]);

  const resetForm = () => {
    setForm(EMPTY_HOST_FORM);
    setEditing(undefined);
  };

  const startAdd = () => {
    resetForm();
    setEntryOpen(true);
  };

  const startEdit = (entry: HostEntry) => {
    setEditing(entry);
    setForm(formOfEntry(entry));
    setEntryOpen(true);
  };

  const cancelEntry = () => {
    resetForm();
    setEntryOpen(false);
  };

  // A refused form keeps the dialog and what was typed; the dialog closes when the change
  // has succeeded.
  const save = () => {
    const problem = hostFormProblem(form);
    if (problem) {
      toast.error(problem);
      return;
    }
    const entry = buildHostEntry(form, editing);
    const old = editing;
    const done = () => {
      setEntryOpen(false);
      resetForm();
      void load();
    };
    gate.request(
      old
        ? { kind: "update", send: (pw) => hostsActions.updateHost(old, entry, pw), done }
        : { kind: "add", send: (pw) => hostsActions.addHost(entry, pw), done },
    );
  };

  const remove = (entry: HostEntry) =>
    gate.request({
      kind: "delete",
      send: (pw) => hostsActions.deleteHost(entry.ip, entry.hostname, pw),
      done: () => void load(),
    });

  const toggle = (entry: HostEntry) =>
    gate.request({
      kind: "toggle",
      send: (pw) => hostsActions.toggleHost(entry.ip, entry.hostname, pw),
      done: () => void load(),
    });

  const clearAll = () =>
    gate.request({
      kind: "clear",
      send: (pw) => hostsActions.clearHosts(pw),
      done: () => {
        setClearOpen(false);
        void load();
      },
    });

  return {
    active,
    busy: busyCount > 0,
    hosts,
    load,
    editing,
    form,
    setForm,
    entryOpen,
    startAdd,
    startEdit,
    cancelEntry,
    save,
    remove,
    toggle,
    clearOpen,
    setClearOpen,
    clearAll,
    gate,
  };
}
