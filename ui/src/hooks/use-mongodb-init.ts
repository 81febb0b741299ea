// Initialising or resetting a MongoDB record: the form shared by both dialogs, the progress
// events of the running initialisation, and the metadata saved from its reply.
import { useRef, useState } from "react";
import { errorText } from "@/lib/command-log";
import { mongodbActions } from "@/lib/mongodb-actions";
import {
  INITIAL_INIT_FORM,
  initRefusal,
  initSuccessText,
  metadataAfterInit,
  type InitForm,
} from "@/lib/mongodb-page";
import { updateServiceData } from "@/lib/service-data-update";
import { toast } from "@/lib/toast";
import type { ServiceData } from "@/types/records";
import { useMongoDBInitProgress } from "./use-mongodb-init-progress";

export type InitDialog = "init" | "reset" | undefined;

export function useMongodbInit(
  serviceData: ServiceData,
  environmentId: string,
  running: boolean,
  onInitialised: (saved: ServiceData | undefined) => void,
) {
  const [form, setForm] = useState<InitForm>(INITIAL_INIT_FORM);
  const [dialog, setDialog] = useState<InitDialog>();
  const [initialising, setInitialising] = useState(false);
  const [initStep, setInitStep] = useState("");
  const [initMessage, setInitMessage] = useState("");
  const record = useRef(serviceData);
  record.current = serviceData;

  useMongoDBInitProgress(({ step, message }) => {
    setInitStep(step);
    setInitMessage(message);
  });

  // The administrator password is held only while a dialog shows it.
  const close = () => {
    setDialog(undefined);
    setForm((f) => ({ ...f, adminPassword: "" }));
    setInitStep("");
    setInitMessage("");
  };

  const fail = (text: string) => {
    toast.error(text);
    setInitStep("error");
    setInitMessage(`初始化失败: ${text}`);
  };

  const submit = async (reset: boolean) => {
    const refusal = initRefusal(form, reset, running);
    if (refusal) return void toast.error(refusal);
    setInitialising(true);
    setInitStep("");
    setInitMessage("准备初始化...");
    try {
      const reply = await mongodbActions.initializeMongoDB(environmentId, record.current, {
        adminUsername: form.adminUsername,
        adminPassword: form.adminPassword,
        port: form.port,
        bindIp: form.bindIp,
        enableReplicaSet: form.enableReplicaSet,
        reset,
      });
      if (reply.success && reply.data) {
        const current = record.current;
        // The entries the initialisation sets, and a stale administrator password dropped.
        const saved = await updateServiceData(current.id, {
          metadata: { ...metadataAfterInit(undefined, reply.data), MONGODB_ADMIN_PASSWORD: undefined },
        });
        toast.success(initSuccessText(reply.data, form.enableReplicaSet));
        close();
        onInitialised(saved);
      } else {
        fail(reply.message || "初始化失败");
      }
    } catch (error) {
      const text = `初始化失败: ${errorText(error)}`;
      toast.error(text);
      setInitStep("error");
      setInitMessage(text);
    } finally {
      setInitialising(false);
    }
  };

  return {
    form,
    setForm,
    dialog,
    initialising,
    initStep,
    initMessage,
    open: (which: "init" | "reset") => {
      setInitStep("");
      setInitMessage("");
      setDialog(which);
    },
    close: () => {
      if (!initialising) close();
    },
    submit: (reset: boolean) => void submit(reset),
  };
}
