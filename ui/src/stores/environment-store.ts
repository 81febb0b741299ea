// The environments with their services, as the page holds them, and the selection. The page
// changes this copy after each successful command instead of reading the lists again.
import { create } from "zustand";
import type { PageEnvironment, RecordStatus, ServiceData } from "@/types/records";

interface EnvironmentState {
  environments: PageEnvironment[];
  selectedEnvironmentId: string;
  selectedServiceDataId: string;
  setEnvironments: (environments: PageEnvironment[]) => void;
  /** Choosing an environment clears the selected service; "" shows the welcome screen. */
  selectEnvironment: (id: string) => void;
  selectServiceData: (id: string) => void;
  setEnvironmentStatus: (environmentId: string, status: RecordStatus) => void;
  setServiceDataStatus: (environmentId: string, serviceDataId: string, status: RecordStatus) => void;
  setServiceDatas: (environmentId: string, serviceDatas: ServiceData[]) => void;
}

export const useEnvironmentStore = create<EnvironmentState>()((set) => ({
  environments: [],
  selectedEnvironmentId: "",
  selectedServiceDataId: "",
  setEnvironments: (environments) => set({ environments }),
  selectEnvironment: (id) => set({ selectedEnvironmentId: id, selectedServiceDataId: "" }),
  selectServiceData: (id) => set({ selectedServiceDataId: id }),
  setEnvironmentStatus: (environmentId, status) =>
    set((state) => ({
      environments: state.environments.map((env) =>
        env.id === environmentId ? { ...env, status } : env,
      ),
    })),
  setServiceDataStatus: (environmentId, serviceDataId, status) =>
    set((state) => ({
      environments: state.environments.map((env) =>
        env.id !== environmentId
          ? env
          : {
              ...env,
              serviceDatas: env.serviceDatas.map((sd) =>
                sd.id === serviceDataId ? { ...sd, status } : sd,
              ),
            },
      ),
    })),
  setServiceDatas: (environmentId, serviceDatas) =>
    set((state) => ({
      environments: state.environments.map((env) =>
        env.id === environmentId ? { ...env, serviceDatas } : env,
      ),
    })),
}));

type Snapshot = Pick<
  EnvironmentState,
  "environments" | "selectedEnvironmentId" | "selectedServiceDataId"
>;

export const selectActiveEnvironment = (s: Snapshot) =>
  s.environments.find((env) => env.status === "active");

export const selectSelectedEnvironment = (s: Snapshot) =>
  s.selectedEnvironmentId === ""
    ? undefined
    : s.environments.find((env) => env.id === s.selectedEnvironmentId);

export const selectSelectedServiceDatas = (s: Snapshot) => selectSelectedEnvironment(s)?.serviceDatas;

export const selectSelectedServiceData = (s: Snapshot) =>
  s.selectedServiceDataId === ""
    ? undefined
    : selectSelectedServiceDatas(s)?.find((sd) => sd.id === s.selectedServiceDataId);
