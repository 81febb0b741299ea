// The MongoDB page's databases (with the collections the user opened) and users, read at once
// and every 3 seconds while the record is active, initialised and its server runs.
import { useEffect, useRef, useState } from "react";
import { mongodbActions } from "@/lib/mongodb-actions";
import { LISTS_POLL_MS } from "@/lib/mongodb-page";
import { pageConsole } from "@/lib/page-console";
import type { ServiceData } from "@/types/records";
import type { MongodbDatabase, MongodbUser } from "@/types/services";
import { useSerialPolling } from "./use-serial-polling";

export interface DatabaseRow extends MongodbDatabase {
  collections?: string[];
  isLoadingCollections: boolean;
  showCollections: boolean;
  showAllCollections: boolean;
}

const always = () => true;

export function useMongodbLists(serviceData: ServiceData, environmentId: string, ready: boolean) {
  const [databases, setDatabases] = useState<DatabaseRow[]>([]);
  const [users, setUsers] = useState<MongodbUser[]>([]);
  const [loadingDatabases, setLoadingDatabases] = useState(false);
  const [loadingUsers, setLoadingUsers] = useState(false);
  const [allDatabases, setAllDatabases] = useState(false);
  const record = useRef(serviceData);
  record.current = serviceData;
  const readyNow = useRef(ready);
  readyNow.current = ready;

  useEffect(() => {
    if (ready) return;
    setDatabases([]);
    setUsers([]);
  }, [ready]);

  const loadDatabases = async (live: () => boolean = always) => {
    if (!readyNow.current) return setDatabases([]);
    setLoadingDatabases(true);
    try {
      const reply = await mongodbActions.listMongoDBDatabases(environmentId, record.current);
      const list = reply.success ? reply.data?.databases : undefined;
      if (list && live()) {
        // A refresh keeps what the user opened of each database.
        setDatabases((old) =>
          list.map((db) => {
            const kept = old.find((o) => o.name === db.name);
            return {
              ...db,
              collections: kept?.collections,
              isLoadingCollections: kept?.isLoadingCollections ?? false,
              showCollections: kept?.showCollections ?? false,
              showAllCollections: kept?.showAllCollections ?? false,
            } as DatabaseRow;
          }),
        );
      }
    } catch (error) {
      pageConsole.error("加载数据库列表失败:", error);
    } finally {
      setLoadingDatabases(false);
    }
  };

  const loadUsers = async (live: () => boolean = always) => {
    if (!readyNow.current) return setUsers([]);
    setLoadingUsers(true);
    try {
      const reply = await mongodbActions.listMongoDBUsers(environmentId, record.current);
      const list = reply.success ? reply.data?.users : undefined;
      if (list && live()) setUsers(list);
    } catch (error) {
      pageConsole.error("加载用户列表失败:", error);
    } finally {
      setLoadingUsers(false);
    }
  };

  useSerialPolling((live) => Promise.all([loadDatabases(live), loadUsers(live)]), LISTS_POLL_MS, ready, [
    environmentId,
  ]);

  const patch = (name: string, changes: Partial<DatabaseRow>) =>
    setDatabases((rows) => rows.map((row) => (row.name === name ? { ...row, ...changes } : row)));

  const toggleCollections = async (name: string) => {
    const row = databases.find((db) => db.name === name);
    if (!row || row.isLoadingCollections) return;
    if (row.showCollections) return patch(name, { showCollections: false });
    if (row.collections) return patch(name, { showCollections: true });
    patch(name, { isLoadingCollections: true });
    try {
      const reply = await mongodbActions.listMongoDBCollections(environmentId, record.current, name);
      const collections = reply.success ? reply.data?.collections : undefined;
      patch(name, collections ? { collections, isLoadingCollections: false, showCollections: true } : { isLoadingCollections: false });
    } catch (error) {
      pageConsole.error(`加载数据库 ${name} 的集合列表失败:`, error);
      patch(name, { isLoadingCollections: false });
    }
  };

  return {
    databases,
    users,
    loadingDatabases,
    loadingUsers,
    allDatabases,
    setAllDatabases,
    toggleCollections,
    toggleAllCollections: (name: string) => {
      const row = databases.find((db) => db.name === name);
      if (row) patch(name, { showAllCollections: !row.showAllCollections });
    },
    reloadUsers: () => loadUsers(),
  };
}
